// vellumo-cli scan [--device NAME] [--mode M] [--resolution N] [--source S] OUTPUT: scanned
// pages into OUTPUT, for scripts.
//
// The scanner is opened by its unique name (without --device: the default one), given the
// settings asked for (those it lacks are skipped with a note on stderr) and scanned: one page,
// or with a document feeder as the source every sheet until the feeder is empty. The pages are
// written as convert writes them: .tif/.tiff/.fax/.g3f/.g3n one multi-page TIFF, .pdf one PDF
// document (A4 turned to each page), any other writable type OUTPUT for one page or one file
// per page named "<folder><base>_<NNNN><ext>". Nothing is written when no page came.
// Exit status: 0 written, 1 no scanner / nothing scanned / cannot write, 2 usage.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/page_output.h"
#include "devices/scanner.h"
#include "imaging/io/filetypes.h"
#include "imaging/io/pagestore.h"
#include "imaging/io/vlio.h"
#include "imaging/io/vlmio.h"
#include "pdf/pdf_paper.h"

namespace {

constexpr const char* kUsage =
    "  scan [--device NAME] [--mode M] [--resolution N] [--source S] OUTPUT\n"
    "                                  scan into OUTPUT (.tif/.pdf: one file; other formats: one file\n"
    "                                  per page); a document feeder source scans every sheet\n"
    "      --device NAME               the scanner's unique name (default: the default scanner)\n"
    "      --mode M                    lineart, gray or color\n"
    "      --resolution N              dots per inch\n"
    "      --source S                  the scanner's source, e.g. Flatbed or ADF\n"
    "      --list                      list the scanners (name, vendor, model) and exit";

struct TScanArgs {
  std::string device, mode, resolution, source, output;
  bool list = false;
};

int RunScan(const TScanArgs& args) {
  const std::string& device = args.device;
  const std::string& output = args.output;
  TVlScanSettings settings;
  if (!args.mode.empty()) {
    const std::string& value = args.mode;
    if (value == "lineart")
      settings.pixelType = TVlScanPixelType::lineart;
    else if (value == "gray" || value == "grey")
      settings.pixelType = TVlScanPixelType::gray;
    else if (value == "color" || value == "colour")
      settings.pixelType = TVlScanPixelType::color;
    else {
      CliError("scan: --mode needs lineart, gray or color (not '" + value + "')");
      return 2;
    }
  }
  if (!args.resolution.empty()) {
    const std::string& value = args.resolution;
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    if (*end || n < 1 || n > 100000) {
      CliError("scan: --resolution needs a number of dots per inch");
      return 2;
    }
    settings.resolution = static_cast<double>(n);
  }
  if (!args.source.empty())
    settings.source = args.source;
  if (args.list) {
    std::vector<TVlScanDevice> devices;
    if (!VlListScanDevices(devices)) {
      CliError("scan: the scanner library cannot be initialised");
      return 1;
    }
    for (const TVlScanDevice& d : devices)
      std::printf("%s\t%s\t%s\n", d.name.c_str(), d.vendor.c_str(), d.model.c_str());
    return 0;
  }
  if (output.empty()) {
    CliError("scan: an output is needed (usage: vellumo-cli scan [OPTIONS] OUTPUT)");
    return 2;
  }
  if (!IsMultiPageOutput(output) && VlWriterTypeOfName(output) == 0) {
    CliError(output + ": no writer for this file type");
    return 2;
  }

  TVlScanner scanner;
  if (const TVlStatus s = scanner.Open(device); !s) {
    CliError((device.empty() ? std::string("default scanner") : device) + ": cannot be opened (" +
             Describe(s, "no scanner") + ")");
    return 1;
  }
  std::vector<std::string> skipped;
  if (const TVlStatus s = scanner.Negotiate(settings, &skipped); !s) {
    CliError("scan: the scanner refuses the settings (" + Describe(s, "refused") + ")");
    return 1;
  }
  for (const std::string& name : skipped)
    std::fprintf(stderr, "vellumo-cli: scan: the scanner has no %s option\n", name.c_str());

  TVlPageStore store;
  store.SetLoaderPoolSize(0);
  bool stored = true;
  TVlScanProgress progress;
  const TVlScanOutcome outcome =
      VlScanPages(scanner, scanner.FeederSelected(), progress, [&](TVlBitmap& image, TIOParamsVals& params) {
        const std::int32_t index = store.AppendPage();
        stored = stored && store.SetPageImage(index, image);
        if (TIOParamsVals* record = store.PageParams(index))
          record->CopyParams(params);
      });
  const TVlStatus why = scanner.LastFailure();
  scanner.Close();
  if (!stored) {
    CliError("scan: a page cannot be stored");
    return 1;
  }
  if (store.PageCount() == 0) {
    CliError(std::string("scan: nothing scanned (") +
             (outcome == TVlScanOutcome::noDocuments ? "the feeder holds no documents"
              : outcome == TVlScanOutcome::cancelled ? "cancelled"
                                                     : Describe(why, "failed")) +
             ")");
    return 1;
  }
  if (outcome != TVlScanOutcome::scanned)
    std::fprintf(stderr, "vellumo-cli: scan: stopped after %d pages (%s)\n", int(store.PageCount()),
                 Describe(why, "failed").c_str());
  if (VlLowerExtension(output) == ".pdf") {  // A4, turned to each page
    const TPDFOutputOptions pdf;
    for (std::int32_t i = 0; i < store.PageCount(); ++i)
      ApplyPDFOutputOptions(*store.PageParams(i), pdf, store.PageImageWidth(i), store.PageImageHeight(i));
  }
  return WritePages(store, output, "scan");
}

TCliRun DefineScan(CLI::App& app) {
  auto args = std::make_shared<TScanArgs>();
  app.add_option("--device", args->device, "the scanner's unique name (default: the default scanner)")
      ->type_name("NAME");
  app.add_option("--mode", args->mode, "lineart, gray or color")->type_name("M");
  app.add_option("--resolution", args->resolution, "dots per inch")->type_name("N");
  app.add_option("--source", args->source, "the scanner's source, e.g. Flatbed or ADF")->type_name("S");
  app.add_flag("--list", args->list, "list the scanners (name, vendor, model) and exit");
  app.add_option("OUTPUT", args->output, "the file to write")->type_name("");
  return [args] { return RunScan(*args); };
}

}  // namespace

VL_CLI_COMMAND("scan", kUsage, DefineScan);
