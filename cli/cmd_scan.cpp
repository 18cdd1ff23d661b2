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
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/command.h"
#include "devices/scanner.h"
#include "imaging/io/atomic_file.h"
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

std::string Reason(const TVlStatus& s, const char* fallback) { return s.ok() || !*s.reason ? fallback : s.reason; }

bool IsMultiPageOutput(const std::string& ext) {
  return ext == ".tif" || ext == ".tiff" || ext == ".fax" || ext == ".g3f" || ext == ".g3n" || ext == ".pdf";
}

// Writes every page of the store into `output`; 0 or 1.
int WritePages(TVlPageStore& store, const std::string& output) {
  const std::string ext = VlLowerExtension(output);
  if (ext == ".pdf") {
    const TPDFOutputOptions pdf;
    for (std::int32_t i = 0; i < store.PageCount(); ++i)
      ApplyPDFOutputOptions(*store.PageParams(i), pdf, store.PageImageWidth(i), store.PageImageHeight(i));
  }
  if (IsMultiPageOutput(ext)) {
    try {
      store.MIO().SaveAllToFile(output);
    } catch (const TVlFileError&) {
      CliError(output + ": cannot be created");
      return 1;
    }
    if (store.MIO().aborting) {
      CliError(output + ": " + Reason(store.MIO().LastFailure(), "cannot be written"));
      return 1;
    }
    return 0;
  }
  const std::int32_t count = store.PageCount();
  const std::filesystem::path out(output);
  const std::string folder = out.has_parent_path() ? out.parent_path().string() + "/" : std::string();
  const std::string base = out.stem().string(), dotExt = out.extension().string();
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> written;
  auto cleanup = [&] {
    for (const auto& w : written) {
      std::error_code ec;
      std::filesystem::remove(w.first, ec);
    }
  };
  for (std::int32_t i = 0; i < count; ++i) {
    std::string final = output;
    if (count > 1) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "_%-.4d", i + 1);
      final = folder + base + buf + dotExt;
    }
    const std::filesystem::path target = VlReplaceTarget(final);
    if (target.empty()) {
      cleanup();
      CliError(final + ": cannot be created");
      return 1;
    }
    const std::filesystem::path temp =
        target.parent_path() / ("." + base + ".vlpart-" + std::to_string(::getpid()) + "-" + std::to_string(i + 1) + dotExt);
    TVlIO io;
    TVlBitmap image;
    io.SetTargetBitmap(&image);
    if (!store.CopyPageImage(i, image)) {
      cleanup();
      CliError("scan: page " + std::to_string(i + 1) + " cannot be read");
      return 1;
    }
    io.Params().CopyParams(*store.PageParams(i));
    try {
      io.SaveImageFile(temp.string());
    } catch (const TVlFileError&) {
      cleanup();
      CliError(final + ": cannot be created");
      return 1;
    }
    written.emplace_back(temp, final);
    if (io.aborting) {
      cleanup();
      CliError(final + ": " + Reason(io.LastFailure(), "cannot be written"));
      return 1;
    }
  }
  std::size_t failed = 0;
  if (const TVlStatus s = VlReplaceFiles(written, &failed); !s) {
    CliError(written[failed].second.string() + ": " + Reason(s, "cannot be created"));
    return 1;
  }
  return 0;
}

int RunScan(const std::vector<std::string>& args) {
  std::string device, output;
  bool list = false;
  TVlScanSettings settings;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help") {
      std::printf("usage: vellumo-cli\n%s\n", kUsage);
      return 0;
    }
    if (a == "--list") {
      list = true;
      continue;
    }
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      const std::size_t eq = a.find('=');
      const std::string name = a.substr(0, eq);
      std::string value;
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        CliError("scan: " + name + " needs a value");
        return 2;
      }
      if (name == "--device") {
        device = value;
      } else if (name == "--mode") {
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
      } else if (name == "--resolution") {
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end || n < 1 || n > 100000) {
          CliError("scan: --resolution needs a number of dots per inch");
          return 2;
        }
        settings.resolution = static_cast<double>(n);
      } else if (name == "--source") {
        settings.source = value;
      } else {
        CliError("scan: unknown option '" + name + "' (see scan --help)");
        return 2;
      }
      continue;
    }
    if (!output.empty()) {
      CliError("scan: one OUTPUT only");
      return 2;
    }
    output = a;
  }
  if (list) {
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
  if (!IsMultiPageOutput(VlLowerExtension(output)) && VlWriterTypeOfName(output) == 0) {
    CliError(output + ": no writer for this file type");
    return 2;
  }

  TVlScanner scanner;
  if (const TVlStatus s = scanner.Open(device); !s) {
    CliError((device.empty() ? std::string("default scanner") : device) + ": cannot be opened (" +
             Reason(s, "no scanner") + ")");
    return 1;
  }
  std::vector<std::string> skipped;
  if (const TVlStatus s = scanner.Negotiate(settings, &skipped); !s) {
    CliError("scan: the scanner refuses the settings (" + Reason(s, "refused") + ")");
    return 1;
  }
  for (const std::string& name : skipped) std::fprintf(stderr, "vellumo-cli: scan: the scanner has no %s option\n", name.c_str());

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
                                                     : Reason(why, "failed")) +
             ")");
    return 1;
  }
  if (outcome != TVlScanOutcome::scanned)
    std::fprintf(stderr, "vellumo-cli: scan: stopped after %d pages (%s)\n", int(store.PageCount()),
                 Reason(why, "failed").c_str());
  return WritePages(store, output);
}

}  // namespace

VL_CLI_COMMAND("scan", kUsage, RunScan);
