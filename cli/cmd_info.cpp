// vellumo-cli info FILE...: the parameters of every page of every file, read without decoding
// any pixels.
//
// Output: a header line, then per page a tab-separated line: file, page (from 1), width,
// height, bitsPerSample, samplesPerPixel, fileType (the type id), dpiX, dpiY (as the reader
// gives them: what the file states; 300 from the TIFF and JPEG readers and 0 from the others when
// it states none), and for TIFF pages tiffCompression and tiffPhotometric (empty otherwise). A file
// that cannot be read gets no lines; it is named on stderr and makes the exit status 1. A page
// that cannot be read (or the page of a directory the file ends inside) is named on stderr, makes
// the exit status 1, and the file's other pages are still listed.
#include <algorithm>
#include <cstdio>

#include "cli/command.h"
#include "imaging/io/filetypes.h"
#include "imaging/io/vlio.h"
#include "imaging/stream.h"
#include "tiff/tiff_container.h"

namespace {

void PrintPage(const std::string& name, std::int32_t page, const TIOParamsVals& p) {
  std::printf("%s\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t", name.c_str(), page, p.width, p.height, p.bitsPerSample,
              p.samplesPerPixel, p.fileType, p.dpiX, p.dpiY);
  if (p.fileType == vlftTIFF)
    std::printf("%d\t%d\n", p.tiffCompression, p.tiffPhotometric);
  else
    std::printf("\t\n");
}

// The page whose directory the file ends inside, or -1.
std::int32_t CutTIFFPage(const std::string& name) {
  try {
    TVlFileStream f(name, TVlFileStream::Mode::read);
    return TIFFCutDirectory(f, 0);
  } catch (const std::exception&) {
    return -1;
  }
}

std::string Reason(const TVlIO& io) {
  const TVlStatus& s = io.LastFailure();
  return s.ok() ? "not an image file this program reads" : s.reason;
}

int RunInfo(const std::vector<std::string>& args) {
  if (args.empty()) {
    CliError("info: no file given (usage: vellumo-cli info FILE...)");
    return 2;
  }
  std::printf(
      "file\tpage\twidth\theight\tbitsPerSample\tsamplesPerPixel\tfileType\tdpiX\tdpiY\t"
      "tiffCompression\ttiffPhotometric\n");
  int status = 0;
  for (const std::string& name : args) {
    TVlIO io;
    const std::int32_t type = DetectFileType(name, true);
    io.ReadFileParamsAs(name, type);
    // A bad first page of a multi-page file still lets the others be listed.
    if (type == 0 || (io.aborting && io.Params().imageCount <= 1)) {
      CliError(name + ": " + Reason(io));
      status = 1;
      continue;
    }
    const std::int32_t pages = std::max(1, io.Params().imageCount);
    if (pages == 1) {
      PrintPage(name, 1, io.Params());
    } else {
      for (std::int32_t k = 0; k < pages; ++k) {
        io.Params().SetImageIndex(k);
        io.ReadFileParamsAs(name, type);
        if (io.aborting || io.Params().fileType == 0) {
          CliError(name + ": page " + std::to_string(k + 1) + ": " + Reason(io));
          status = 1;
          continue;
        }
        PrintPage(name, k + 1, io.Params());
      }
    }
    if (const std::int32_t cut = type == vlftTIFF ? CutTIFFPage(name) : -1; cut >= 0) {
      CliError(name + ": page " + std::to_string(cut + 1) + ": the file ends inside its directory");
      status = 1;
    }
  }
  std::fflush(stdout);
  return status;
}

}  // namespace

VL_CLI_COMMAND("info",
               "  info FILE...                    one line per page: file, page, width, height, bitsPerSample,\n"
               "                                  samplesPerPixel, fileType, dpiX, dpiY, tiffCompression, "
               "tiffPhotometric",
               [](CLI::App& app) {
                 return CliFilesCommand(app, "image files of any type this program reads", RunInfo);
               });
