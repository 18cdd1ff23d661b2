// TVlMIO: all images of a multi-page file into the page store, and all pages into one file.
//
//   LoadAllFromFile   reads every page of a multi-image file (TIFF, GIF, icon, cursor, DCX: the
//                     types whose table row names a page loop) into the store at its insertion
//                     point, or adds one on-demand page for a single-image file; "http://"
//                     names are downloaded first
//   SaveAllToFile     all pages as one multi-page TIFF (page 0 as a new file, every further
//                     page in the writer's insert mode), or as PDF for ".pdf"
//   SaveAllToPDF      all pages as one PDF document
//   PageParams        the parameter record of a page: one per page, kept parallel to the pages
//                     through the store's change notices
//
// Every run clears `aborting` at its start and ends with OnProgress(100) and OnFinishWork;
// callers decide success by reading `aborting` afterwards (LastFailure() gives the reason).
// A file that cannot be opened raises TVlFileError to the caller. Exceptions of codecs and
// libraries never leave a run: they become `aborting`, the half-inserted page is deleted and
// painting is unlocked.
//
// Saving writes to a temporary file in the target's folder and renames it over the target only
// when every page was written; a failed save leaves the previous file untouched.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/progress.h"
#include "imaging/status.h"

class TVlPageStore;
class TVlStream;
struct TTIFFCodedSource;

class TVlMIO {
 public:
  explicit TVlMIO(TVlPageStore* store = nullptr);
  ~TVlMIO();
  TVlMIO(const TVlMIO&) = delete;
  TVlMIO& operator=(const TVlMIO&) = delete;

  // Attaches a store; fresh records are appended until the counts agree.
  void AttachStore(TVlPageStore* store);
  TVlPageStore* Store() const { return store_; }

  // ---- whole-file runs ----
  void LoadAllFromFile(const std::string& name);
  void SaveAllToFile(const std::string& name);
  void SaveAllToPDF(const std::string& name);

  // Every page of a file of the type at the stream, by the page loop its table row names (the
  // store's insertion point); false for a type whose files are loaded as one page on demand.
  bool LoadPages(TVlStream& stream, std::int32_t fileType);
  // The page loops (stream position kept). Return the number of pages inserted.
  std::int32_t LoadTIFFPages(TVlStream& stream);
  // Every frame of a GIF as shown (composed on the logical screen), one page each.
  std::int32_t LoadGIFPages(TVlStream& stream);
  // Every image of a file of a multi-image type (icons, cursors, DCX), one page each.
  std::int32_t LoadFramePages(TVlStream& stream, std::int32_t fileType);
  // The run both loops above share: one page per image of the file at `stream`, inserted at the
  // store's insertion point. `read` fills image k into a page and its record (the stream at the
  // file's start) and sets the number of images; a failure ends the run and the half-inserted page
  // goes. `stored` finishes a page the store kept at `index`.
  using TRunPageReader =
      std::function<TVlStatus(std::int32_t k, TIOParamsVals& record, TVlBitmap& page, std::int32_t& count)>;
  std::int32_t LoadPageRun(TVlStream& stream, std::int32_t fileType, const TRunPageReader& read,
                           const std::function<void(std::int32_t index, const TIOParamsVals& record)>& stored);

  // ---- parameter records ----
  TIOParamsVals* PageParams(std::int32_t index);
  std::int32_t ParamsCount() const { return static_cast<std::int32_t>(params_.size()); }
  // Copies page 0's write options to every other page.
  void ApplyWriteOptionsToAll();

  // ---- acquisition ----
  // Hands a scanned image to the store: OnAcquireBitmap may take it; otherwise a page is
  // inserted at acquirePosition (clamped), the image stored and acquirePosition advanced.
  // Returns the page index, or -1 when the handler took it.
  std::int32_t AcquireImage(TVlBitmap& image);

  // ---- state ----
  std::atomic<bool> aborting{false};
  std::function<void(TVlMIO* sender, int percent)> OnProgress;
  std::function<void(TVlMIO* sender)> OnFinishWork;
  // Whole-list saves and the TIFF page loop of loading ask before each page (`page` from 0, of
  // `count`; a load knows the count after its first page); false stops the run, which then
  // fails as aborted: a save leaves the target as it was, a load keeps the pages read before.
  std::function<bool(std::int32_t page, std::int32_t count)> OnBeforePage;
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  std::int32_t acquirePosition = 0;
  std::uint8_t saveBilevelMethod = 1;
  // SaveAllToFile and SaveAllToPDF encode every page from its image, also pages that could
  // leave as they are coded in the file they were read from (imaging/io/coded_pages.h).
  bool reencodePages = false;
  // The TIFF page loop leaves a page that SaveAllToFile or SaveAllToPDF could copy as it is
  // coded (imaging/io/coded_pages.h) unread: its record gets the reader's values from the
  // directory, and the image loads on demand from the file's page when something asks for it.
  // Not with AutoAdjustDPI, nor for a page with an orientation to apply or an alpha plane. A
  // page of a coding whose reader can reject the data (all but uncompressed and CCITT) is decoded
  // once at loading, so that a bad page is reported as always, and only its pixels are dropped:
  // at most one such page image is held at a time.
  bool deferCodedPages = false;
  // When set, deferCodedPages leaves only the pages it accepts unread (given the page's coded
  // form and the record its reading gave): those the save to come will take as they are coded.
  std::function<bool(const TTIFFCodedSource& source, const TIOParamsVals& record)> deferCodedPage;
  std::function<bool(TVlBitmap& image)> OnAcquireBitmap;
  // Limits of "http://" downloads.
  std::int64_t httpMaxBytes = std::int64_t(256) << 20;
  std::int32_t httpTimeoutMs = 60000;
  std::string proxyAddress, proxyUser, proxyPassword;

  // The reason of the last failure ("" when the last run succeeded).
  const TVlStatus& LastFailure() const { return failure_; }

  // The pages of the last TIFF load that could not be read. The load goes on past them: each
  // one's place in the store holds a placeholder page (a grey page crossed in red, as large as
  // the page would be, within 1024 pixels a side) whose record names the file's page; a file
  // that ends inside a directory reports the page of that directory as cut, with a placeholder
  // at the end. The run then ends with `aborting` set and LastFailure() the first page's reason,
  // unless the user cancelled. Cleared by every run.
  struct TPageFailure {
    std::int32_t page = 0;   // in the file, from 0
    std::int32_t index = 0;  // in the store when the load ended
    TVlStatus status;
  };
  const std::vector<TPageFailure>& PageFailures() const { return pageFailures_; }

  // ---- the reader of the TIFF page loop (replaceable for tests) ----
  // Reads page params.tiffImageIndex of the TIFF at the stream's position into `image`, with an
  // alpha mask when the page has one; `pageCount` gets the number of pages of the file.
  using TiffPageReader =
      std::function<TVlStatus(TVlStream& stream, TVlBitmap& image, TIOParamsVals& params, ProgressRecord& progress,
                              std::unique_ptr<TVlMask>& alpha, std::int32_t& pageCount)>;
  TiffPageReader tiffPageReader;

  // ---- writers used by SaveAllToFile (replaceable for tests) ----
  // Writes one TIFF page: a new file when `insert` is false, otherwise a directory inserted at
  // params.tiffImageIndex of the TIFF the stream holds (positioned at its start).
  using TiffPageWriter = std::function<TVlStatus(TVlStream& stream, bool insert, TVlBitmap& image,
                                                 TIOParamsVals& params, ProgressRecord& progress)>;
  TiffPageWriter tiffPageWriter;

  // ---- change notices of the attached store ----
  void PageInserted(std::int32_t index, std::int32_t);
  void PageDeleted(std::int32_t index, std::int32_t);
  void PageMoved(std::int32_t from, std::int32_t to);
  void PagesSwapped(std::int32_t a, std::int32_t b);
  void PagesCleared(std::int32_t, std::int32_t);

 private:
  void Begin();
  void Finish();
  void Fail(TVlStatus s);
  void ReportProgress(int percent);
  // OnBeforePage; a refusal fails the run as aborted.
  bool BeforePage(std::int32_t page, std::int32_t count);
  void LoadFromURL(const std::string& url);
  bool LoadDownloaded(std::vector<std::uint8_t>& data, const std::string& contentType);
  void SaveAllAsTIFF(const std::string& name);
  // The page's image for a save; false (the run failed) when it cannot be read.
  bool CopyPageForSave(std::int32_t index, TVlBitmap& page);
  // The page loop of the multi-page savers: for each of `count` pages, the page hook, then
  // `writePage` with a progress record on the run's abort flag, then the run's progress. A writer
  // that throws fails the run; the run ends when it failed or when `writePage` returns false.
  void SavePages(std::int32_t count,
                 const std::function<bool(std::int32_t index, ProgressRecord& progress)>& writePage);
  void SaveAllAsDCX(const std::string& name);  // imaging/io/vlmio_dcx.cpp
  void AdjustDPI(TVlBitmap& image, TIOParamsVals& params);
  // deferCodedPages: page k of the TIFF file at `stream` (header at `start`) becomes store page
  // `i`, to load on demand, with `record` filled from its directory; false when it must be read.
  bool DeferTIFFPage(TVlStream& stream, std::int64_t start, std::int32_t k, std::int32_t i, TIOParamsVals& record,
                     std::int32_t& pages);

  TVlPageStore* store_ = nullptr;
  std::vector<std::unique_ptr<TIOParamsVals>> params_;
  TVlStatus failure_;
  std::vector<TPageFailure> pageFailures_;
};
