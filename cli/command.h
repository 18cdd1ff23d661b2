// Subcommands of vellumo-cli register themselves here; main() makes each one a subcommand of the
// argument parser (CLI11) and runs the one named on the command line.
//
// A command declares its options and arguments on its own CLI::App, bound to variables that the
// routine it returns owns, and does its work in that routine once the command line is parsed:
//
//   TCliRun DefineCount(CLI::App& app) {
//     auto files = std::make_shared<std::vector<std::string>>();
//     app.add_option("FILE", *files, "TIFF files");
//     return [files] { return RunCount(*files); };
//   }
//   VL_CLI_COMMAND("count", "  count FILE...   ...", DefineCount);
//
// The parser reports what it cannot match (an unknown option, a missing value) as a usage error
// (exit status 2); the values themselves are checked by the command, which names the bad value.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

using TCliRun = std::function<int()>;

struct TCliCommand {
  const char* name;
  const char* usage;  // one or more lines, listed by `vellumo-cli --help`
  TCliRun (*define)(CLI::App& app);
};

void RegisterCliCommand(const TCliCommand& command);
const std::vector<TCliCommand>& CliCommands();

// A command whose arguments are only files: `run` gets them (none when none are given).
TCliRun CliFilesCommand(CLI::App& app, const char* description, int (*run)(const std::vector<std::string>& files));

// Prints "vellumo-cli: <message>" on stderr.
void CliError(const std::string& message);

#define VL_CLI_CONCAT2(a, b) a##b
#define VL_CLI_CONCAT(a, b) VL_CLI_CONCAT2(a, b)
#define VL_CLI_COMMAND(name, usage, define) \
  static const bool VL_CLI_CONCAT(vl_cli_registered_, __LINE__) = (RegisterCliCommand({name, usage, define}), true)
