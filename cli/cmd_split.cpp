// vellumo-cli split [-o DIR] [--force] FILE...: every page of every TIFF file into its own
// single-page TIFF file, copied without decoding (ExtractTIFFPageToFile).
//
// Names follow the batch tool: folder, the source name without folder and extension, "_", the
// page number from 1 with at least four digits ("scan_0001.tif", "scan_12345.tif"). The folder is
// DIR, or the source's own folder. Each file written is reported on stdout as "wrote PATH".
// An existing target is left alone unless --force is given: it is reported on stderr as skipped
// and makes the exit status 1, as do files that cannot be read or are not TIFF files and pages
// that cannot be copied. Everything else is still done.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "cli/command.h"
#include "imaging/io/page_files.h"
#include "imaging/stream.h"
#include "tiff/tiff_pages.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage = "usage: vellumo-cli split [-o DIR] [--force] FILE...";

struct TSplitArgs {
  std::string outDir;
  bool force = false;
  std::vector<std::string> files;
};

int RunSplit(const TSplitArgs& args) {
  const std::string& outDir = args.outDir;
  const bool force = args.force;
  const std::vector<std::string>& files = args.files;
  if (files.empty()) {
    CliError(std::string("split: no file given (") + kUsage + ")");
    return 2;
  }
  std::error_code ec;
  if (!outDir.empty() && !fs::is_directory(outDir, ec)) {
    CliError("split: " + outDir + ": not a folder");
    return 2;
  }

  int status = 0;
  for (const std::string& name : files) {
    const fs::path source(name);
    fs::path folder = outDir.empty() ? source.parent_path() : fs::path(outDir);
    if (folder.empty())
      folder = ".";
    try {
      // The source is opened and its chain walked once for all its pages.
      TVlFileStream in(source, TVlFileStream::Mode::read);
      std::vector<std::uint32_t> pages;
      TVlStatus s = ListTIFFPages(in, pages);
      if (!s.ok()) {
        CliError(name + ": not a TIFF file (" + s.reason + ")");
        status = 1;
        continue;
      }
      for (std::size_t i = 0; i < pages.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        const fs::path target = VlPageFileName(folder, source.stem().string(), number, ".tif");
        if (!force && fs::exists(target, ec)) {
          CliError("skipped " + target.string() + ": file exists (--force replaces it)");
          status = 1;
          continue;
        }
        try {
          s = ExtractTIFFPageToFile(in, pages[i], target);
        } catch (const TVlFileError& e) {
          CliError(e.what());
          status = 1;
          continue;
        }
        if (!s.ok()) {
          CliError(name + " page " + std::to_string(number) + ": " + s.reason);
          status = 1;
          continue;
        }
        std::printf("wrote %s\n", target.string().c_str());
      }
    } catch (const TVlFileError& e) {
      CliError(e.what());
      status = 1;
    }
  }
  return status;
}

TCliRun DefineSplit(CLI::App& app) {
  auto args = std::make_shared<TSplitArgs>();
  app.add_option("-o", args->outDir, "the folder of the page files (default: the source's own)")->type_name("DIR");
  app.add_flag("--force", args->force, "replace page files that exist");
  app.add_option("FILE", args->files, "TIFF files")->type_name("");
  return [args] { return RunSplit(*args); };
}

}  // namespace

VL_CLI_COMMAND("split",
               "  split [-o DIR] [--force] FILE...\n"
               "                                  every page into its own TIFF file NAME_0001.tif ... (no decoding)",
               DefineSplit);
