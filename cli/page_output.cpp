/*
 * Writes a page store to a command's OUTPUT, choosing by OUTPUT's extension between the multi-page
 * writer and one file per page. On the per-page path each page is written under a hidden temporary
 * name beside the file it will replace, either as the page's JPEG data or through the image
 * writer. The temporary and final paths are collected in `written`, and VlReplaceFiles renames
 * them only after every page has been written. Any failure before that point removes the
 * temporaries already recorded.
 */
#include "cli/page_output.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "imaging/io/atomic_file.h"
#include "imaging/io/coded_pages.h"
#include "imaging/io/filetypes.h"
#include "imaging/io/page_files.h"
#include "imaging/io/vlio.h"
#include "imaging/io/vlmio.h"
#include "imaging/stream.h"

// The extension is compared lowercased, so "SCAN.TIF" also counts as multi-page.
bool IsMultiPageOutput(const std::string& output) {
  const std::string ext = VlLowerExtension(output);
  return ext == ".tif" || ext == ".tiff" || ext == ".fax" || ext == ".g3f" || ext == ".g3n" || ext == ".pdf" ||
         ext == ".dcx";
}

// An ok status also yields the fallback, as does one whose reason is empty.
std::string Describe(const TVlStatus& s, const char* fallback) {
  return s.ok() || !*s.reason ? fallback : s.reason;
}

namespace {

// A thrown TVlFileError means the file could not be created; a set `aborting` flag means writing
// failed partway, and LastFailure gives the reason.
int WriteMultiPageFile(TVlPageStore& store, const std::string& output) {
  TVlMIO& mio = store.MIO();
  try {
    mio.SaveAllToFile(output);
  } catch (const TVlFileError&) {
    CliError(output + ": cannot be created");
    return 1;
  }
  if (mio.aborting) {
    CliError(output + ": " + Describe(mio.LastFailure(), "cannot be written"));
    return 1;
  }
  return 0;
}

int WritePageFiles(TVlPageStore& store, const std::string& output, const std::string& command) {
  const std::int32_t count = store.PageCount();
  const std::filesystem::path out(output);
  const std::filesystem::path folder = out.parent_path();
  const std::string base = out.stem().string();
  const std::string dotExt = out.extension().string();
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> written;  // temporary, final
  // Deletes every temporary recorded so far, reports the message and returns 1, so `return
  // fail(...)` ends the whole write with exit status 1.
  auto fail = [&](const std::string& message) {
    for (const auto& w : written) {
      std::error_code ec;
      std::filesystem::remove(w.first, ec);
    }
    CliError(message);
    return 1;
  };
  for (std::int32_t i = 0; i < count; ++i) {
    // A single page goes to OUTPUT itself; with three pages "out.png" becomes out_0001.png,
    // out_0002.png and out_0003.png in OUTPUT's folder.
    const std::string final = count > 1 ? VlPageFileName(folder, base, i + 1, dotExt).string() : output;
    // Written beside the file it replaces (a link's target), under the output's extension,
    // which chooses the writer.
    const std::filesystem::path target = VlReplaceTarget(final);
    if (target.empty())  // a loop of links
      return fail(final + ": cannot be created");
    // The process id and page number keep the names of concurrent runs and pages apart: page 2 of
    // "out.png" in process 4321 is ".out.vlpart-4321-2.png", with the extension kept last.
    const std::string part = "." + base + ".vlpart-" + std::to_string(::getpid()) + "-" + std::to_string(i + 1);
    const std::filesystem::path temp = target.parent_path() / (part + dotExt);
    // An unedited JPEG page leaves as its JPEG data, unless a quality was asked for (its record
    // then asks for another) or every page is to be encoded.
    std::vector<std::uint8_t> jpeg;
    if (!store.MIO().reencodePages && VlWriterTypeOfName(final) == vlftJPEG &&
        VlCodedJPEGPage(store, i, *store.PageParams(i), jpeg)) {
      std::unique_ptr<TVlFileStream> f;
      try {
        f = std::make_unique<TVlFileStream>(temp, TVlFileStream::Mode::create);
      } catch (const TVlFileError&) {
        return fail(final + ": cannot be created");
      }
      // Recorded before the data is written, so a failed write still removes the temporary.
      written.emplace_back(temp, final);
      if (!f->WriteAll(jpeg.data(), static_cast<std::int64_t>(jpeg.size())) || !f->Flush())
        return fail(final + ": cannot be written");
      continue;
    }
    TVlIO io;
    TVlBitmap image;
    io.SetTargetBitmap(&image);
    if (!store.CopyPageImage(i, image))
      return fail(command + ": page " + std::to_string(i + 1) + " cannot be read");
    // The page's record is copied to the writer, so the file is written with the page's own
    // parameters.
    io.Params().CopyParams(*store.PageParams(i));
    try {
      io.SaveImageFile(temp.string());
    } catch (const TVlFileError&) {
      return fail(final + ": cannot be created");
    }
    written.emplace_back(temp, final);
    if (io.aborting)
      return fail(final + ": " + Describe(io.LastFailure(), "cannot be written"));
  }
  std::size_t failed = 0;
  if (const TVlStatus s = VlReplaceFiles(written, &failed); !s) {
    // `failed` is the index of the pair that could not be replaced, so the message names that
    // page's final path.
    CliError(written[failed].second.string() + ": " + Describe(s, "cannot be created"));
    return 1;
  }
  return 0;
}

}  // namespace

int WritePages(TVlPageStore& store, const std::string& output, const std::string& command) {
  return IsMultiPageOutput(output) ? WriteMultiPageFile(store, output) : WritePageFiles(store, output, command);
}
