// vellumo-cli: batch work on Vellumo's core. `vellumo-cli --help` lists the subcommands.
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli/command.h"

namespace {
std::vector<TCliCommand>& Registry() {
  static std::vector<TCliCommand> commands;
  return commands;
}

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: vellumo-cli COMMAND [ARGS]\n\ncommands:\n");
  for (const auto& c : CliCommands()) std::fprintf(out, "%s\n", c.usage);
}

// The first line of a command's usage without its leading spaces: the subcommand's description
// in its own --help.
std::string Summary(const char* usage) {
  std::string s(usage);
  s = s.substr(0, s.find('\n'));
  return s.substr(std::min(s.find_first_not_of(' '), s.size()));
}
// Help without the value a flag stands for when given alone: convert's flags stand for an empty
// value ("--negative{}"), which would otherwise be shown in braces.
class TCliFormatter : public CLI::Formatter {
 public:
  std::string make_option_name(const CLI::Option* option, bool positional) const override {
    std::string name = CLI::Formatter::make_option_name(option, positional);
    for (std::size_t open; (open = name.find('{')) != std::string::npos;)
      name.erase(open, name.find('}', open) + 1 - open);
    return name;
  }
};
}  // namespace

void RegisterCliCommand(const TCliCommand& command) {
  Registry().push_back(command);
}
const std::vector<TCliCommand>& CliCommands() {
  return Registry();
}
TCliRun CliFilesCommand(CLI::App& app, const char* description, int (*run)(const std::vector<std::string>& files)) {
  auto files = std::make_shared<std::vector<std::string>>();
  app.add_option("FILE", *files, description)->type_name("");
  return [files, run] { return run(*files); };
}

// stdio rather than iostreams: a process that splits one file should not pay for starting them.
void CliError(const std::string& message) {
  std::fprintf(stderr, "vellumo-cli: %s\n", message.c_str());
}

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    PrintUsage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const TCliCommand* command = nullptr;
  for (const auto& c : CliCommands())
    if (std::strcmp(c.name, argv[1]) == 0)
      command = &c;
  if (!command) {
    CliError(std::string("unknown command '") + argv[1] + "' (see --help)");
    return 2;
  }
  CLI::App app("vellumo-cli", "vellumo-cli");
  app.require_subcommand(1);
  app.formatter(std::make_shared<TCliFormatter>());
  CLI::App* sub = app.add_subcommand(command->name, Summary(command->usage));
  try {
    const TCliRun run = command->define(*sub);
    try {
      app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
      std::fputs(sub->help(app.get_name()).c_str(), stdout);
      return 0;
    } catch (const CLI::ParseError& e) {
      CliError(std::string(command->name) + ": " + e.what() + " (see vellumo-cli " + command->name + " --help)");
      return 2;
    }
    return run();
  } catch (const std::exception& e) {
    CliError(e.what());
    return 1;
  }
}
