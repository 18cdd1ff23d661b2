// Whole-file runs of TVlMIO: the page loop of multi-page files, one on-demand page for a
// single-image file, downloads, and the TIFF and PDF writers over all pages.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "imaging/io/atomic_file.h"
#include "imaging/io/codecs.h"
#include "imaging/io/coded_pages.h"
#include "imaging/io/filetypes.h"
#include "imaging/io/http.h"
#include "imaging/io/pagestore.h"
#include "imaging/io/vlio.h"
#include "imaging/io/vlmio.h"
#include "imaging/stream.h"
#include "imaging/tempfile.h"
#include "pdf/pdf_images.h"
#include "tiff/tiff_container.h"
#include "tiff/tiff_source.h"

namespace {

std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Writes downloaded bytes to a new file "vltemp-XXXXXXXX.<ext>" in the temporary folder, which
// may be shared with other users: the name must not exist yet (no file or link of someone else
// is ever opened) and the file is readable by its owner only. Empty when it cannot be written.
std::filesystem::path WriteDownloadFile(const std::uint8_t* data, std::int64_t size, const std::string& ext) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path name = VlUniqueTempName("vltemp", "." + ext);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST)
        continue;  // taken since the name was chosen
      return {};
    }
    std::int64_t done = 0;
    while (done < size) {
      const std::size_t block = static_cast<std::size_t>(std::min<std::int64_t>(size - done, 1 << 20));
      const ssize_t n = ::write(fd, data + done, block);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      done += n;
    }
    const bool ok = ::close(fd) == 0 && done == size;
    if (!ok) {
      std::error_code ec;
      std::filesystem::remove(name, ec);
      return {};
    }
    return name;
  }
  return {};
}

// The page that stands for one that could not be read: light grey, framed and crossed from
// corner to corner in red, in the page's proportions (A4 portrait when they are unknown) and at
// most kPlaceholderSide pixels a side.
constexpr std::int32_t kPlaceholderSide = 1024;

bool MakePlaceholderPage(TVlBitmap& page, std::int32_t width, std::int32_t height) {
  if (width < 1 || height < 1) {
    width = 210;
    height = 297;
  }
  const double scale = double(kPlaceholderSide) / double(std::max(width, height));
  const std::int32_t w = std::clamp(std::int32_t(double(width) * scale + 0.5), 16, kPlaceholderSide);
  const std::int32_t h = std::clamp(std::int32_t(double(height) * scale + 0.5), 16, kPlaceholderSide);
  if (!page.AllocateImage(w, h, vl24RGB).ok())
    return false;
  const std::int32_t line = std::max(2, std::min(w, h) / 64);
  for (std::int32_t y = 0; y < h; ++y) {
    std::uint8_t* row = page.RowPointer(y);
    // The two diagonals at this row, in pixels from the left.
    const std::int32_t d1 = std::int32_t(std::int64_t(y) * w / h), d2 = w - 1 - d1;
    for (std::int32_t x = 0; x < w; ++x) {
      const bool frame = x < line || y < line || x >= w - line || y >= h - line;
      const bool cross = std::abs(x - d1) < line || std::abs(x - d2) < line;
      std::uint8_t* p = row + 3 * std::size_t(x);
      if (frame || cross) {
        p[0] = 0x30, p[1] = 0x30, p[2] = 0xD0;  // blue, green, red
      } else {
        p[0] = p[1] = p[2] = 0xE0;
      }
    }
  }
  return true;
}

// Painting of the store stays suspended for the whole run, also when it ends early.
class TUpdateLock {
 public:
  explicit TUpdateLock(TVlPageStore* s) : s_(s) {
    if (s_)
      s_->LockUpdate();
  }
  ~TUpdateLock() {
    if (s_)
      s_->UnlockUpdate();
  }
  TUpdateLock(const TUpdateLock&) = delete;
  TUpdateLock& operator=(const TUpdateLock&) = delete;

 private:
  TVlPageStore* s_;
};

// A page read without a resolution is taken as 300 dpi.
void DefaultResolution(TIOParamsVals& r) {
  if (r.dpiX < 2)
    r.SetDpiX(300);
  if (r.dpiY < 2)
    r.SetDpiY(300);
}

// The record of a page read into the store at `index`: it names its place there, not in the file.
void PlaceRecord(TIOParamsVals& r, std::int32_t index, std::int32_t fileType) {
  r.SetImageIndex(index);
  r.fileType = fileType;
  r.fileName.clear();
}

}  // namespace

void TVlMIO::AdjustDPI(TVlBitmap& image, TIOParamsVals& params) {
  VlAdjustDPI(image, params, FilteredAdjustDPI);
}

bool TVlMIO::DeferTIFFPage(TVlStream& stream, std::int64_t start, std::int32_t k, std::int32_t i, TIOParamsVals& record,
                           std::int32_t& pages) {
  if (!deferCodedPages || start != 0 || AutoAdjustDPI || tiffPageReader || !dynamic_cast<TVlFileStream*>(&stream))
    return false;
  TIOParamsVals r;
  r.CopyParams(record);
  r.SetImageIndex(k);
  ProgressRecord pr;
  std::atomic<bool> abort{false};
  pr.abortFlag = &abort;
  std::unique_ptr<TVlMask> alpha;
  stream.Seek(start);
  if (!VlReadTIFFPage(stream, nullptr, r, pr, true, alpha, pages) || abort || pages <= k || r.tiffSubIndex >= 0)
    return false;
  auto& file = static_cast<TVlFileStream&>(stream);
  auto coded = ReadTIFFCodedSource(file, k, r);
  // Only pages the on-demand read gives back exactly as the page loop would: no orientation to
  // apply, no alpha plane to attach; and only those the save will take as they are coded.
  if (!coded || coded->orientation != 1 || coded->extraSamples != 0 || coded->width != r.width ||
      coded->height != r.height || (deferCodedPage && !deferCodedPage(*coded, r)))
    return false;
  // A page whose data a reader can reject (anything but uncompressed and CCITT data, where a
  // damaged run decodes to wrong rows, not to a failure) must still be reported as a bad page at
  // loading, not copied: it is decoded once now, its pixels dropped, and its record is the one
  // that read gave. A page that fails here is read again by the page loop, which reports it.
  if (coded->compression > 4) {
    TIOParamsVals full;
    full.CopyParams(record);
    full.SetImageIndex(k);
    TVlBitmap check;
    stream.Seek(start);
    std::int32_t count = 0;
    if (!VlReadTIFFPage(stream, &check, full, pr, false, alpha, count) || abort || alpha || check.IsEmpty() ||
        check.Width() != coded->width || check.Height() != coded->height)
      return false;
    check.FreeImage();
    r.CopyParams(full);
    coded = ReadTIFFCodedSource(file, k, r);
    if (!coded)
      return false;
  }
  DefaultResolution(r);
  PlaceRecord(r, i, vlftTIFF);
  record.CopyParams(r);
  store_->SetPageFileName(i, coded->path.string(), k);
  store_->SetPageCodedSource(i, std::move(coded));
  return true;
}

std::int32_t TVlMIO::LoadTIFFPages(TVlStream& stream) {
  if (!store_)
    return 0;
  TUpdateLock lock(store_);
  TTIFFChainMemo chains(stream);  // every page's read walks the directory chain once in all
  pageFailures_.clear();
  const std::int32_t selected = store_->SelectedPage();
  std::int32_t i = selected >= 0 ? selected : store_->PageCount();
  const std::int64_t start = stream.Position();
  std::int32_t inserted = 0;
  std::int32_t n = 1;
  // A page that cannot be read costs only itself: its place keeps a placeholder and the loop
  // goes on. Only the user's cancel (or a file without pages) ends the run early.
  auto keepPlaceholder = [&](std::int32_t k, TIOParamsVals* r, const TVlStatus& why) {
    TVlBitmap mark;
    if (!MakePlaceholderPage(mark, r ? r->width : 0, r ? r->height : 0) || !store_->SetPageImage(i, mark))
      return false;
    if (r) {
      r->SetImageIndex(i);
      r->fileType = vlftTIFF;
      r->fileName.clear();
    }
    store_->SetPageDelayTime(i, 100);
    pageFailures_.push_back({k, i, why});
    return true;
  };
  for (std::int32_t k = 0; k < n; ++k) {
    if (!BeforePage(k, n))  // the count is known after the first page
      break;
    store_->InsertPageNoSelect(i);
    TIOParamsVals* r = PageParams(i);
    TVlBitmap bitmap;
    std::unique_ptr<TVlMask> alpha;
    std::int32_t pages = 0;
    bool ok = false;
    TVlStatus pageStatus;
    try {
      if (DeferTIFFPage(stream, start, k, i, *r, pages)) {
        n = pages;
        store_->SetPageDelayTime(i, 100);
        ++inserted;
        ReportProgress(static_cast<int>(std::int64_t(k) * 100 / n));
        ++i;
        continue;
      }
      stream.Seek(start);
      r->SetImageIndex(k);
      ProgressRecord pr;
      pr.abortFlag = &aborting;
      const TVlStatus s = tiffPageReader ? tiffPageReader(stream, bitmap, *r, pr, alpha, pages)
                                         : VlReadTIFFPage(stream, &bitmap, *r, pr, false, alpha, pages);
      pageStatus = !s ? s : aborting ? (pr.failure.ok() ? TVlStatus::Aborted() : pr.failure) : TVlStatus::Ok();
      n = pages;
      if (!aborting) {
        if (alpha)
          bitmap.AlphaFromMask(alpha.get());
        DefaultResolution(*r);
        if (AutoAdjustDPI)
          AdjustDPI(bitmap, *r);
      }
      PlaceRecord(*r, i, vlftTIFF);
      ok = !aborting && !bitmap.IsEmpty() && store_->SetPageImage(i, bitmap);
      if (!aborting && !bitmap.IsEmpty() && !ok)
        pageStatus = TVlStatus::LimitExceeded("the page image cannot be stored");
      if (ok && start == 0 && !AutoAdjustDPI)
        VlRememberTIFFPage(*store_, i, stream, k, *r);
    } catch (const std::bad_alloc&) {
      pageStatus = TVlStatus::LimitExceeded("out of memory while reading a page");
    } catch (const std::exception&) {
      pageStatus = TVlStatus::BadData("the reader failed");
    }
    const bool cancelled = pageStatus.code == TVlStatusCode::aborted;
    if (!ok && !pageStatus.ok() && !cancelled && k < n && keepPlaceholder(k, r, pageStatus)) {
      ok = true;
      aborting = false;  // the reader's flag: the next page starts clean
    } else if (!pageStatus.ok()) {
      Fail(pageStatus);
    }
    if (!ok) {
      // The half-inserted page goes; the selection's indexes stay as they were.
      std::lock_guard<std::recursive_mutex> l(store_->mutex_);
      store_->RemoveRecord(i);
    } else {
      store_->SetPageDelayTime(i, 100);
      ++inserted;
    }
    // The user's cancel, or a failure that kept no page, ends the run without a progress step
    // of its own.
    if (aborting)
      break;
    if (n > 0)
      ReportProgress(static_cast<int>(std::int64_t(k) * 100 / n));
    if (ok)
      ++i;
  }
  // A file that ends inside a directory: the pages before it are in; the cut page is reported.
  if (!aborting) {
    const std::int32_t cut = TIFFCutDirectory(stream, start);
    if (cut >= 0 && cut == n) {
      store_->InsertPageNoSelect(i);
      if (keepPlaceholder(cut, PageParams(i),
                          TVlStatus::Truncated("the file ends inside the directory of this page"))) {
        ++inserted;
      } else {
        std::lock_guard<std::recursive_mutex> l(store_->mutex_);
        store_->RemoveRecord(i);
      }
    }
  }
  if (!pageFailures_.empty() && !aborting) {
    Fail(pageFailures_.front().status);
  }
  return inserted;
}

// Frame k of the file is read from its start each time with the record's image index k; the
// reader's frame count (known after the first read) says how many there are.
std::int32_t TVlMIO::LoadPageRun(TVlStream& stream, std::int32_t fileType, const TRunPageReader& read,
                                 const std::function<void(std::int32_t index, const TIOParamsVals& record)>& stored) {
  if (!store_)
    return 0;
  TUpdateLock lock(store_);
  const std::int32_t selected = store_->SelectedPage();
  std::int32_t i = selected >= 0 ? selected : store_->PageCount();
  const std::int64_t start = stream.Position();
  std::int32_t inserted = 0;
  std::int32_t n = 1;
  for (std::int32_t k = 0; k < n; ++k) {
    if (!BeforePage(k, n))  // the count is known after the first page
      break;
    store_->InsertPageNoSelect(i);
    TIOParamsVals* r = PageParams(i);
    TVlBitmap page;
    bool ok = false;
    try {
      stream.Seek(start);
      r->SetImageIndex(k);
      if (const TVlStatus s = read(k, *r, page, n); !s)
        Fail(s);
      if (!aborting && AutoAdjustDPI)
        AdjustDPI(page, *r);
      PlaceRecord(*r, i, fileType);
      ok = !aborting && !page.IsEmpty() && store_->SetPageImage(i, page);
      if (!aborting && !page.IsEmpty() && !ok)
        Fail(TVlStatus::LimitExceeded("the page image cannot be stored"));
    } catch (const std::bad_alloc&) {
      Fail(TVlStatus::LimitExceeded("out of memory while reading a page"));
    } catch (const std::exception&) {
      Fail(TVlStatus::BadData("the reader failed"));
    }
    if (!ok) {
      // The half-inserted page goes; the selection's indexes stay as they were.
      std::lock_guard<std::recursive_mutex> l(store_->mutex_);
      store_->RemoveRecord(i);
    } else {
      stored(i, *r);
      ++inserted;
    }
    // A page that failed ends the run without a progress step of its own.
    if (aborting)
      break;
    if (n > 0)
      ReportProgress(static_cast<int>(std::int64_t(k + 1) * 100 / n));
    if (ok)
      ++i;
  }
  stream.Seek(start);
  return inserted;
}

std::int32_t TVlMIO::LoadFramePages(TVlStream& stream, std::int32_t fileType) {
  const FileTypeRecord* row = FileTypeById(fileType);
  if (!row) {
    Fail(TVlStatus::Unsupported("unknown file type"));
    return 0;
  }
  const auto read = [&](std::int32_t, TIOParamsVals& r, TVlBitmap& page, std::int32_t& count) {
    std::unique_ptr<TVlMask> alpha;
    ProgressRecord pr;
    pr.abortFlag = &aborting;
    TVlReadCall call(stream, &page, r, pr);
    call.alphaMask = &alpha;
    const TVlStatus s = VlReadFile(*row, call);
    count = call.frameCount;
    if (s) {
      if (alpha)
        page.AlphaFromMask(alpha.get());
      DefaultResolution(r);
    }
    return s;
  };
  return LoadPageRun(stream, fileType, read,
                     [&](std::int32_t index, const TIOParamsVals&) { store_->SetPageDelayTime(index, 100); });
}

bool TVlMIO::LoadPages(TVlStream& stream, std::int32_t fileType) {
  const FileTypeRecord* row = FileTypeById(fileType);
  if (!row || !row->internal)
    return false;
  switch (row->pages) {
    case TVlPageLoop::tiffPages:
      LoadTIFFPages(stream);
      return true;
    case TVlPageLoop::gifFrames:
      LoadGIFPages(stream);
      return true;
    case TVlPageLoop::frames:
      LoadFramePages(stream, fileType);
      return true;
    case TVlPageLoop::single:
      return false;
  }
  return false;
}

void TVlMIO::LoadAllFromFile(const std::string& name) {
  const std::string n = Trim(name);
  if (n.empty()) {
    failure_ = TVlStatus::BadData("empty file name");
    aborting = true;
    return;
  }
  if (VlIsHttpName(n)) {
    LoadFromURL(n);
    return;
  }
  Begin();
  {
    // The store refreshes once: when this lock is released, unless the caller holds another.
    TUpdateLock lock(store_);
    const std::string ext = VlLowerExtension(n);
    const FileTypeRecord* row = FileTypeByExtension(ext);
    if (row && row->internal && row->pages != TVlPageLoop::single) {
      TVlFileStream f(n, TVlFileStream::Mode::read);  // a file that cannot be opened raises to the caller
      LoadPages(f, row->id);
    } else if (ext == ".avi") {
      Fail(TVlStatus::Unsupported("video files are not supported"));
    } else if (IsReadableExtension(n)) {
      if (store_) {
        const std::int32_t selected = store_->SelectedPage();
        const std::int32_t i = store_->InsertPageNoSelect(selected >= 0 ? selected : store_->PageCount());
        store_->SetPageFileName(i, n);
      }
    } else {
      Fail(TVlStatus::Unsupported("no reader for this file type"));
    }
  }
  Finish();
}

bool TVlMIO::LoadDownloaded(std::vector<std::uint8_t>& data, const std::string& contentType) {
  TVlMemoryStream m(std::move(data));
  const std::int32_t t = DetectStreamType(m);
  m.Seek(0);
  if (LoadPages(m, t))
    return !aborting;
  // Single images are decoded now, so that the page does not depend on a temporary file.
  TVlBitmap image;
  TVlIO io;
  io.SetTargetBitmap(&image);
  if (t != 0 && FileTypeById(t)) {
    io.LoadImageStreamAs(m, t);
  } else {
    const std::string ext = VlContentTypeExtension(contentType);
    if (ext.empty()) {
      Fail(TVlStatus::BadData("downloaded data of unknown type"));
      return false;
    }
    const std::filesystem::path temp = WriteDownloadFile(m.Data(), m.Size(), ext);
    if (temp.empty()) {
      Fail(TVlStatus::IoError("cannot write the downloaded data to a temporary file"));
      return false;
    }
    try {
      io.LoadImageFileByExtension(temp.string());
    } catch (const std::exception&) {
      io.aborting = true;
    }
    std::error_code ec;
    std::filesystem::remove(temp, ec);
  }
  if (io.aborting || image.IsEmpty()) {
    Fail(io.LastFailure().ok() ? TVlStatus::BadData("no image in the download") : io.LastFailure());
    return false;
  }
  if (!store_)
    return true;
  const std::int32_t selected = store_->SelectedPage();
  const std::int32_t i = store_->InsertPageNoSelect(selected >= 0 ? selected : store_->PageCount());
  if (TIOParamsVals* r = PageParams(i)) {
    r->CopyParams(io.Params());
    r->fileName.clear();
  }
  store_->SetPageImage(i, image);
  store_->SetPageDelayTime(i, 100);
  return true;
}

void TVlMIO::LoadFromURL(const std::string& url) {
  Begin();
  TVlHttpRequest req;
  req.url = url;
  req.proxy = proxyAddress;
  req.proxyUser = proxyUser;
  req.proxyPassword = proxyPassword;
  req.maxBytes = httpMaxBytes;
  req.timeoutMs = httpTimeoutMs;
  TVlHttpResponse resp;
  const TVlStatus s = VlHttpGet(req, resp, &aborting, [this](int p) { ReportProgress(p); });
  if (!s) {
    aborting = false;
    Fail(s);
  } else {
    TUpdateLock lock(store_);
    LoadDownloaded(resp.body, resp.contentType);
  }
  Finish();
}

bool TVlMIO::CopyPageForSave(std::int32_t index, TVlBitmap& page) {
  // A page the page loop left unread: a failed read must fail the save, not write its placeholder.
  const bool deferred = !store_->PageHasImage(index) && store_->PageCodedSource(index);
  if (!store_->CopyPageImage(index, page)) {
    Fail(TVlStatus::BadData("a page image cannot be read"));
    return false;
  }
  if (deferred && store_->PageLoadFailed(index)) {
    Fail(TVlStatus::BadData("a page image cannot be decoded from its file"));
    return false;
  }
  return true;
}

void TVlMIO::SavePages(std::int32_t count,
                       const std::function<bool(std::int32_t index, ProgressRecord& progress)>& writePage) {
  for (std::int32_t i = 0; i < count; ++i) {
    if (!BeforePage(i, count))
      break;
    try {
      ProgressRecord pr;
      pr.abortFlag = &aborting;
      if (!writePage(i, pr))
        break;
    } catch (const std::bad_alloc&) {
      Fail(TVlStatus::LimitExceeded("out of memory while writing a page"));
    } catch (const std::exception&) {
      Fail(TVlStatus::IoError("the writer failed"));
    }
    ReportProgress(static_cast<int>(std::int64_t(i) * 100 / count));
    if (aborting)
      break;
  }
}

void TVlMIO::SaveAllAsTIFF(const std::string& name) {
  TVlAtomicFile file(name);  // a target that cannot be created raises to the caller
  TVlStream& stream = file.Stream();
  const std::int32_t count = store_ ? store_->PageCount() : 0;
  const std::int64_t start = stream.Position();
  TVlBitmap page;
  SavePages(count, [&](std::int32_t i, ProgressRecord& pr) {
    // An unedited page is copied as it is coded (a page with a record is loaded already).
    const auto coded = reencodePages ? nullptr : VlCopyableTIFFPage(*store_, i, *PageParams(i));
    if (!coded && !CopyPageForSave(i, page))
      return false;
    TIOParamsVals* r = PageParams(i);  // after the page is loaded: an on-demand load fills it
    r->SetImageIndex(i);
    stream.Seek(start);
    page.bilevelMethod = saveBilevelMethod;
    const TVlStatus s = coded            ? VlWriteCodedTIFFPage(stream, i > 0, *coded, *r, pr)
                        : tiffPageWriter ? tiffPageWriter(stream, i > 0, page, *r, pr)
                                         : VlWriteTIFFPage(stream, i > 0, page, *r, pr);
    if (!s)
      Fail(s);
    return true;
  });
  if (!aborting) {
    if (TVlStatus c = file.Commit(); !c)
      Fail(c);
  } else {
    file.Discard();
  }
}

void TVlMIO::SaveAllToFile(const std::string& name) {
  const std::string n = Trim(name);
  if (n.empty()) {
    failure_ = TVlStatus::BadData("empty file name");
    aborting = true;
    return;
  }
  const std::string ext = VlLowerExtension(n);
  const FileTypeRecord* row = FileTypeBySaveExtension(ext);
  const TVlPagesSave how = ext == ".avi" ? TVlPagesSave::refused : row ? row->pagesSave : TVlPagesSave::none;
  switch (how) {
    case TVlPagesSave::pdf:
      SaveAllToPDF(n);
      return;
    case TVlPagesSave::tiff:
      Begin();
      SaveAllAsTIFF(n);
      Finish();
      return;
    case TVlPagesSave::dcx:
      Begin();
      SaveAllAsDCX(n);
      Finish();
      return;
    case TVlPagesSave::refused:
      Begin();
      Fail(TVlStatus::Unsupported("unsupported"));
      Finish();
      return;
    case TVlPagesSave::none:
      break;
  }
  // Any other extension writes nothing and reports nothing; the flag tells the caller.
  failure_ = TVlStatus::Unsupported("no multi-page writer for the file's extension");
  aborting = true;
}

void TVlMIO::SaveAllToPDF(const std::string& name) {
  Begin();
  {
    TVlAtomicFile file(Trim(name));
    const std::int32_t count = store_ ? store_->PageCount() : 0;
    if (count > 0) {
      std::unique_ptr<TPDFBuilder> builder = BeginPDF();
      TVlBitmap page;
      SavePages(count, [&](std::int32_t i, ProgressRecord& pr) {
        TVlStatus s;
        // An unedited page whose coding a PDF filter carries goes in as it is coded.
        if (reencodePages || !VlAddCodedPDFPage(*builder, *store_, i, *PageParams(i), pr, s)) {
          if (!CopyPageForSave(i, page))
            return false;
          TIOParamsVals* r = PageParams(i);
          r->SetImageIndex(i);
          page.bilevelMethod = saveBilevelMethod;
          s = AddImagePage(*builder, page, *r, pr);
        }
        if (!s)
          Fail(s);
        return true;
      });
      if (!aborting) {
        try {
          const TVlStatus s = EndPDF(std::move(builder), file.Stream(), *PageParams(0));
          if (!s)
            Fail(s);
        } catch (const std::exception&) {
          Fail(TVlStatus::IoError("the PDF file cannot be written"));
        }
      }
    }
    if (!aborting) {
      if (TVlStatus c = file.Commit(); !c)
        Fail(c);
    } else {
      file.Discard();
    }
  }
  Finish();
}
