// vellumo-cli print: prints every page of the files, one per sheet, in one job (options in
// devices/print_options.h).
//
// Printing goes through Qt Print Support, which this program does not link (it runs on the
// core alone): the work is done by vellumo-print, installed beside vellumo-cli (or named by
// VELLUMO_PRINT), which is started in this process's place with the same arguments.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cli/command.h"
#include "devices/print_options.h"

namespace {

std::string PrintProgram() {
  if (const char* named = std::getenv("VELLUMO_PRINT"); named && *named)
    return named;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    return "vellumo-print";
  return (self.parent_path() / "vellumo-print").string();
}

int RunPrint(const std::vector<std::string>& args) {
  // Options are checked here too, so that a mistake is reported even without the print program.
  TPrintCommandOptions options;
  std::string error;
  if (!VlParsePrintOptions(args, options, error)) {
    CliError("print: " + error);
    return 2;
  }
  const std::string program = PrintProgram();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  execv(program.c_str(), argv.data());
  CliError("print: cannot start " + program + " (" + std::strerror(errno) + ")");
  return 1;
}

// The options are vellumo-print's (devices/print_options.h): everything after the command name is
// handed on as it stands.
TCliRun DefinePrint(CLI::App& app) {
  app.prefix_command();
  app.footer(std::string("usage:\n") + kPrintUsage);
  return [&app] { return RunPrint(app.remaining()); };
}

}  // namespace

VL_CLI_COMMAND("print", kPrintUsage, DefinePrint);
