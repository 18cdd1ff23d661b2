/*
 * Loads images into a target bitmap from files, streams, memory buffers, URLs and metafiles, saves
 * the target through internal codecs or external reader/writer records, and offers the page store
 * a loader built on these. Each public load or save first offers itself to StartAsync, which
 * re-runs the same call on a worker thread; there StartAsync declines, so the body runs
 * synchronously. Results travel through the shared `failure_`, `aborting` and `params_` state:
 * Fail keeps the first error and sets `aborting`, and ReportFinished sends 100 percent and then
 * OnFinishWork. Streams with a 12-byte signature-and-length header are read through TWindowStream
 * and written with the header patched after the data.
 */
#include "imaging/io/vlio.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "imaging/io/atomic_file.h"
#include "imaging/io/codecs.h"
#include "imaging/io/coded_pages.h"
#include "imaging/io/filetypes.h"
#include "imaging/io/http.h"
#include "imaging/io/pagestore.h"
#include "imaging/limits.h"
#include "proc/resample.h"
#include "tiff/tiff_source.h"

namespace {

// A read-only window [start, start + length) of another stream, positions relative to start.
class TWindowStream final : public TVlStream {
 public:
  TWindowStream(TVlStream& parent, std::int64_t start, std::int64_t length)
      : parent_(parent), start_(start), length_(length) {}
  // Clamps the request to the bytes left in the window and seeks the parent on every read, so the
  // parent's position may be moved freely between reads; a position at or past the end gives 0.
  std::int64_t Read(void* buffer, std::int64_t n) override {
    n = std::min(n, length_ - pos_);
    if (n <= 0 || !parent_.Seek(start_ + pos_))
      return 0;
    const std::int64_t r = parent_.Read(buffer, n);
    if (r > 0)
      pos_ += r;
    return r;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  // Any position of zero or more is accepted, even past the end; Read then returns 0 there.
  bool Seek(std::int64_t p) override {
    if (p < 0)
      return false;
    pos_ = p;
    return true;
  }
  std::int64_t Position() const override { return pos_; }
  std::int64_t Size() const override { return length_; }

 private:
  TVlStream& parent_;
  std::int64_t start_, length_, pos_ = 0;
};

// The 12-byte stream header: signature, 4 zero bytes, little-endian length of the data.
struct StreamHeader {
  char signature[6] = {};    // the first five bytes: a four-letter signature and its zero byte
  std::int64_t length = -1;  // clamped to the bytes left after the header
};

// On success the stream is left just after the 12 bytes; on a short read it is put back where it
// was and false is returned.
bool ReadStreamHeader(TVlStream& s, StreamHeader& h) {
  std::uint8_t b[12];
  const std::int64_t at = s.Position();
  if (!s.ReadExact(b, 12)) {
    s.Seek(at);
    return false;
  }
  std::memcpy(h.signature, b, 5);
  h.signature[5] = 0;
  // Bytes 8..11 are a little-endian 32-bit count; the top byte is widened first so the shift does
  // not overflow int. A count larger than the stream's remaining bytes is cut down to them, so a
  // window built from it never reaches past the stream's end.
  const std::int64_t stored = b[8] | b[9] << 8 | b[10] << 16 | std::int64_t(b[11]) << 24;
  h.length = std::clamp<std::int64_t>(stored, 0, s.Remaining());
  return true;
}

// The first bytes spell `text` followed by a zero byte.
bool Spells(const StreamHeader& h, const char* text, std::size_t n) {
  // Also requires the byte after the `n` letters to be zero, so "PCX2" does not spell "PCX" with n
  // = 3.
  return std::memcmp(h.signature, text, n) == 0 && h.signature[n] == 0;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// ===================================================================== names

std::string VlLowerExtension(const std::string& name) {
  const std::string ext = std::filesystem::path(name).extension().string();
  return Lower(ext);
}

// Tries three lookups in order: a type that lists the extension as a save extension (never marked
// external), then any non-internal type with a writer that FileTypeOfExtension maps the extension
// to, then a non-internal type with a writer found by FileTypeByExtension. A name without an
// extension stops after the first lookup and returns 0, as does a name that matches none.
std::int32_t VlWriterTypeOfName(const std::string& name, bool* external) {
  if (external)
    *external = false;
  const std::string e = VlLowerExtension(name);
  if (const FileTypeRecord* rec = FileTypeBySaveExtension(e))
    return rec->id;
  if (e.empty())
    return 0;
  for (int i = 0; i < FileTypeCount(); ++i) {
    const FileTypeRecord* rec = FileTypeAt(i);
    if (rec && !rec->internal && rec->writer && FileTypeOfExtension(e) == rec->id) {
      if (external)
        *external = true;
      return rec->id;
    }
  }
  const FileTypeRecord* rec = FileTypeByExtension(e);
  if (rec && !rec->internal && rec->writer) {
    if (external)
      *external = true;
    return rec->id;
  }
  return 0;
}

// ===================================================================== worker threads

TVlIOThread::TVlIOThread(TVlIO* io, std::function<void()> operation) : io_(io), operation_(std::move(operation)) {}

// Joins the thread, so destroying a TVlIOThread blocks until its operation has finished.
TVlIOThread::~TVlIOThread() {
  if (thread_.joinable())
    thread_.join();
}

void TVlIOThread::Start() {
  thread_ = std::thread(&TVlIOThread::Execute, this);
}

// `id_` is set before the operation runs, so IsWorkerThread is already true inside it and the
// nested call does not start another thread.
void TVlIOThread::Execute() {
  id_ = std::this_thread::get_id();
  try {
    operation_();
  } catch (...) {
    // An exception is not passed on; the owner only sees `aborting` set, with no failure status
    // recorded.
    std::fprintf(stderr, "Exception in TVlIOThread.Execute\n");
    io_->aborting = true;
  }
  // Removing itself from `workers_` under the lock is the signal that this thread has finished;
  // StartAsync and WaitWorkerThreads both rely on it.
  std::lock_guard<std::mutex> l(io_->workerLock_);
  auto& w = io_->workers_;
  w.erase(std::remove(w.begin(), w.end(), this), w.end());
}

bool TVlIO::IsWorkerThread() {
  const auto me = std::this_thread::get_id();
  std::lock_guard<std::mutex> l(workerLock_);
  for (TVlIOThread* t : workers_)
    if (t->Id() == me)
      return true;
  return false;
}

// Declines, returning false so the caller runs the work itself, when async mode is off, there is
// no target, the target is the object's own bitmap, or the caller already is a worker thread; the
// last case ends the recursion of the public load and save methods.
bool TVlIO::StartAsync(std::function<void()> op) {
  if (!asyncMode || !target_ || OwnsTarget() || IsWorkerThread())
    return false;
  auto t = std::make_unique<TVlIOThread>(this, std::move(op));
  std::vector<std::unique_ptr<TVlIOThread>> done;
  {
    std::lock_guard<std::mutex> l(workerLock_);
    // Threads no longer in the worker list have finished their work: collect them.
    for (auto it = finished_.begin(); it != finished_.end();) {
      // A thread still held in `finished_` but absent from `workers_` has left Execute, so its
      // object can be destroyed.
      if (std::find(workers_.begin(), workers_.end(), it->get()) == workers_.end()) {
        done.push_back(std::move(*it));
        it = finished_.erase(it);
      } else {
        ++it;
      }
    }
    workers_.push_back(t.get());
    finished_.push_back(std::move(t));
    // Started while the lock is held and after being listed in `workers_`, so the thread's own
    // removal in Execute cannot come before it is listed.
    finished_.back()->Start();
  }
  // Destroying the collected threads joins them here, after the lock has been released, so the
  // join never waits while holding `workerLock_`.
  done.clear();  // joins
  return true;
}

// Returns at once on a worker thread, which would otherwise wait for itself forever.
void TVlIO::WaitWorkerThreads(bool abort) {
  if (IsWorkerThread())
    return;
  // Polls the worker count with yields instead of blocking; with `abort` set, `aborting` is raised
  // on every pass so running readers and writers can stop early.
  for (;;) {
    std::size_t n;
    {
      std::lock_guard<std::mutex> l(workerLock_);
      if (abort)
        aborting = true;
      n = workers_.size();
    }
    if (n == 0)
      break;
    std::this_thread::yield();
  }
  std::vector<std::unique_ptr<TVlIOThread>> done;
  {
    std::lock_guard<std::mutex> l(workerLock_);
    // The finished threads are moved out under the lock and joined when `done` goes out of scope,
    // after the lock has been released.
    done.swap(finished_);
  }
}

// ===================================================================== construction

TVlIO::TVlIO() : ownTarget_(std::make_unique<TVlBitmap>()), target_(ownTarget_.get()), params_(this) {
  // Lets the parameters ask for the current target's size; when the target is null the values
  // passed in are left unchanged.
  params_.ownerImageSize = [this](std::int32_t& w, std::int32_t& h) {
    if (target_)
      w = target_->Width(), h = target_->Height();
  };
  params_.ResetParams();
}

TVlIO::~TVlIO() {
  WaitWorkerThreads(false);
}

// Any change of target, including to nullptr, releases the bitmap the object owned, so a caller's
// bitmap must outlive its use as the target.
void TVlIO::SetTargetBitmap(TVlBitmap* bitmap) {
  if (bitmap == target_)
    return;
  ownTarget_.reset();
  target_ = bitmap;
  if (target_)
    target_->bilevelMethod = defaultDitherMethod;
}

ProgressRecord TVlIO::MakeProgress(bool withHandler) {
  ProgressRecord pr;
  if (withHandler)
    pr.handler = [this](int p) { ReportProgress(this, p); };
  pr.sender = this;
  // Readers and writers poll this flag, so Fail or WaitWorkerThreads(true) stops them.
  pr.abortFlag = &aborting;
  return pr;
}

// Only the first failure is kept; a failure passed as an ok status is recorded as "failed". Every
// call sets `aborting`, which later steps test instead of the status.
void TVlIO::Fail(TVlStatus s) {
  if (failure_.ok())
    failure_ = s.ok() ? TVlStatus::BadData("failed") : s;
  aborting = true;
}

void TVlIO::ReportProgress(TVlIO* sender, int percent) {
  if (OnProgress)
    OnProgress(sender, percent);
}

void TVlIO::ReportFinished() {
  ReportProgress(this, 100);
  if (OnFinishWork)
    OnFinishWork(this);
}

// A resolution below 2 dots per inch is treated as missing and set to 300.
void TVlIO::EnsureResolution() {
  if (params_.dpiX < 2)
    params_.SetDpiX(300);
  if (params_.dpiY < 2)
    params_.SetDpiY(300);
}

// Makes the pixels square by resampling one dimension: the height when the image is wider than it
// is tall, otherwise the width. Example: 1000×500 at 200×100 dpi gives h = 500 / 100 × 200 = 1000,
// then dpiY becomes 200, so the result is 1000×1000 at 200×200. Equal, zero or negative
// resolutions leave the image as it is.
void VlAdjustDPI(TVlBitmap& image, TIOParamsVals& params, bool filtered) {
  if (image.IsEmpty())
    return;
  const std::int32_t dx = params.dpiX, dy = params.dpiY;
  if (dx == dy || dx <= 0 || dy <= 0)
    return;
  // Sizes stored in the parameters take precedence over the bitmap's own.
  std::int64_t w = params.width > 0 ? params.width : image.Width();
  std::int64_t h = params.height > 0 ? params.height : image.Height();
  const bool heightChanges = h < w;
  if (heightChanges)
    h = static_cast<std::int64_t>(static_cast<double>(h) / dy * dx);
  else
    w = static_cast<std::int64_t>(static_cast<double>(w) / dx * dy);
  w = std::clamp<std::int64_t>(w, 1, INT32_MAX);
  h = std::clamp<std::int64_t>(h, 1, INT32_MAX);
  // The new size is checked with at least 8 bits per pixel, so a 1-bit image is judged as if
  // filtering had widened it.
  if (!CheckImageSize(w, h, std::max(8, image.BitsPerPixel())))
    return;
  // The alpha plane is copied aside before scaling and then scaled with point samples only, so
  // filtering never mixes alpha into the colour or the reverse; a failed copy simply drops it.
  std::unique_ptr<TVlBitmap> alpha;
  if (image.HasAlpha()) {
    alpha = std::make_unique<TVlBitmap>();
    if (!alpha->AssignImage(*image.AlphaChannel()))
      alpha.reset();
  }
  TVlBitmap source;
  if (!source.AssignImage(image))
    return;
  source.FreeAlpha();
  // Filtered: as vl24RGB with rfFastLinear (filter 9); otherwise point samples in the image's
  // own pixel format.
  if (filtered && source.PixelFormat() != vl24RGB && !source.ConvertToFormat(vl24RGB))
    return;
  TVlBitmap scaled;
  if (!VlResample(source, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), filtered ? rfFastLinear : rfNone,
                  scaled))
    return;
  scaled.FreeAlpha();
  // From here on the image has its new size; on failure above this line the image and the
  // parameters stay unchanged.
  if (!image.AssignImage(scaled))
    return;
  if (heightChanges)
    params.SetDpiY(dx);
  else
    params.SetDpiX(dy);
  params.width = static_cast<std::int32_t>(w);
  params.height = static_cast<std::int32_t>(h);
  if (alpha) {
    TVlBitmap a;
    if (VlResample(*alpha, params.width, params.height, rfNone, a)) {
      TVlBitmap* ta = image.AlphaChannel();
      // Copies only rows up to the new height and bytes up to the shorter row length, and only
      // when the image has an alpha channel after AssignImage.
      for (std::int32_t y = 0; ta && y < params.height; ++y)
        std::memcpy(ta->RowPointer(y), a.RowPointer(y),
                    static_cast<std::size_t>(std::min(ta->RowLength(), a.RowLength())));
      image.RecheckAlphaFull();
    }
  }
}

void TVlIO::AdjustDPI() {
  if (target_)
    VlAdjustDPI(*target_, params_, FilteredAdjustDPI);
}

// ===================================================================== loading

void TVlIO::StreamLoad(TVlStream& stream, std::int32_t type, const std::string* fileName) {
  // Resets the failure state first, so a failure left by an earlier load is not reported again.
  aborting = false;
  failure_ = TVlStatus::Ok();
  ProgressRecord pr = MakeProgress(true);
  if (!target_) {
    ReportFinished();
    return;
  }
  params_.ClearReadInfo();
  params_.nativePixelFormat = nativePixelFormat_;

  // Stream headers.
  TVlStream* src = &stream;
  std::unique_ptr<TWindowStream> window;
  // Set to the end of the stream header's data, so the stream can be left just after this image
  // even when the reader stopped early or read ahead.
  std::int64_t after = -1;
  const std::int64_t at = stream.Position();
  auto useWindow = [&](std::int64_t start, std::int64_t length) {
    window = std::make_unique<TWindowStream>(stream, start, length);
    src = window.get();
    after = start + length;
  };
  // A JPEG may carry a "JFIF" stream header; without one the stream is put back and read as plain
  // JPEG data.
  if (type == vlftJPEG) {
    StreamHeader h;
    if (ReadStreamHeader(stream, h) && Spells(h, "JFIF", 4))
      useWindow(at + 12, h.length);
    else
      stream.Seek(at);
  } else if (StreamHeaders && (type == vlftTIFF || type == vlftPCX)) {
    StreamHeader h;
    const bool read = ReadStreamHeader(stream, h);
    if (type == vlftTIFF) {
      if (!read || !Spells(h, "TIFF", 4)) {
        Fail(TVlStatus::BadData("stream header does not match"));
        ReportFinished();
        return;
      }
      useWindow(at + 12, h.length);
    } else {
      if (!read || std::memcmp(h.signature, "PCX", 3) != 0) {
        Fail(TVlStatus::BadData("stream header does not match"));
        ReportFinished();
        return;
      }
      // A "PCX2" header's stored length bounds the data; for any other "PCX" signature the data
      // starts 4 bytes in and runs to the end of the stream.
      if (Spells(h, "PCX2", 4))
        useWindow(at + 12, h.length);
      else
        useWindow(at + 4, std::max<std::int64_t>(0, stream.Size() - (at + 4)));
    }
  }

  target_->DropAlpha(false, clWhite);
  std::unique_ptr<TVlMask> alpha;
  std::vector<std::uint8_t> preview;
  TVlStatus s;
  try {
    // When the "RAW" extension belongs to another registered type, the stream is read as that
    // type; the nested load reports its own result and finish.
    if (type == vlftRAW && FileTypeOfExtension("RAW") != vlftRAW && FileTypeOfExtension("RAW") != 0) {
      const std::int32_t other = FileTypeOfExtension("RAW");
      LoadImageStreamAs(*src, other);
      return;
    }
    TVlReadCall call(*src, target_, params_, pr);
    call.alphaMask = &alpha;
    call.jpegPreview = &preview;
    s = VlReadFile(type, call);
    // A reader may return an embedded JPEG preview. It is decoded into the target with its own
    // parameters and its own abort flag, so `params_` and `aborting` keep the RAW reader's state.
    if (s && !preview.empty()) {
      // The embedded JPEG preview replaces the developed image when the JPEG codec can read it.
      TVlMemoryStream m(preview.data(), static_cast<std::int64_t>(preview.size()));
      TIOParamsVals jp;
      ProgressRecord quiet = MakeProgress(false);
      std::atomic<bool> jabort{false};
      quiet.abortFlag = &jabort;
      TVlReadCall jpeg(m, target_, jp, quiet);
      // When the preview cannot be decoded, the RAW data is read again in full with thumbnails
      // turned off; the window starts at its own position 0, the plain stream at `at`.
      if (!VlReadFile(vlftJPEG, jpeg)) {
        params_.rawGetExifThumbnail = false;
        src->Seek(src == &stream ? at : 0);
        TVlReadCall again(*src, target_, params_, pr);
        again.alphaMask = &alpha;
        s = VlReadFile(type, again);
      }
    }
  } catch (const std::bad_alloc&) {
    s = TVlStatus::LimitExceeded("out of memory while reading");
  } catch (const std::exception&) {
    s = TVlStatus::BadData("the reader failed");
  }
  if (!s)
    Fail(s);
  if (after >= 0)
    stream.Seek(after);
  // Resolution defaults, the alpha mask and DPI adjustment apply only to a load that did not
  // abort.
  if (!aborting) {
    EnsureResolution();
    if (alpha)
      target_->AlphaFromMask(alpha.get());
    if (AutoAdjustDPI)
      AdjustDPI();
  }
  params_.fileName = fileName ? *fileName : std::string();
  params_.fileType = type;
  if (type == vlftPNG)
    Background = VlRGBToColor(params_.pngBackgroundColor);
  if (type == vlftGIF)
    Background = VlRGBToColor(params_.gifTransparent ? params_.gifTransparentColor : params_.gifBackgroundColor);
  ReportFinished();
}

void TVlIO::FileLoad(const std::string& name, std::int32_t type) {
  TVlFileStream f(name, TVlFileStream::Mode::read);
  StreamLoad(f, type, &name);
}

// `aborting` is raised first and cleared only when there is a target, so without a target the call
// ends as aborted without calling the reader.
void TVlIO::ExternalLoad(TVlStream& stream, std::int32_t type, const std::string* fileName, bool byExtension) {
  params_.fileName.clear();
  params_.fileType = 0;
  params_.ClearReadInfo();
  failure_ = TVlStatus::Ok();
  const FileTypeRecord* rec = FileTypeById(type);
  if (!rec || !rec->reader) {
    Fail(TVlStatus::Unsupported("no reader for the file type"));
    ReportFinished();
    return;
  }
  aborting = true;
  if (target_) {
    aborting = false;
    params_.fileName = fileName ? *fileName : std::string();
    params_.fileType = type;
    ProgressRecord pr = MakeProgress(true);
    try {
      // The false flag asks for a full read, not parameters only; the reader reports failure
      // through `aborting` and the progress record.
      rec->reader(stream, *target_, params_, false, pr);
    } catch (...) {
      Fail(TVlStatus::BadData("the reader failed"));
    }
    (void)byExtension;
    if (!aborting && AutoAdjustDPI)
      AdjustDPI();
  }
  ReportFinished();
}

void TVlIO::LoadImageFile(const std::string& name) {
  if (StartAsync([this, name] { LoadImageFile(name); }))
    return;
  // Type 0 means the content was not recognised, so the extension decides.
  const std::int32_t t = DetectFileType(name, false);
  if (t == 0)
    LoadImageFileByExtension(name);
  else
    LoadImageFileAs(name, t);
}

void TVlIO::LoadImageFileAs(const std::string& name, std::int32_t type) {
  if (StartAsync([this, name, type] { LoadImageFileAs(name, type); }))
    return;
  // Reports the same way as a file that cannot be read: a failure status, `aborting` set, and a
  // finish notification.
  if (type == vlftAVI) {  // detected video: refused like a file that cannot be opened
    aborting = false;
    failure_ = TVlStatus::Ok();
    Fail(TVlStatus::Unsupported("video files are not supported"));
    ReportFinished();
    return;
  }
  const FileTypeRecord* rec = FileTypeById(type);
  if (!rec)
    return;
  if (!rec->internal) {
    TVlFileStream f(name, TVlFileStream::Mode::read);
    ExternalLoad(f, type, &name, false);
    return;
  }
  // A `none` loader hands over to LoadImageFileByExtension, which sends internal types back here
  // only when their loader is not `none`, so the two never call each other endlessly.
  switch (rec->load) {
    case TVlLoadKind::metafile:
      LoadMetafileImage(name, -1, true, -1);
      return;
    case TVlLoadKind::none:
      LoadImageFileByExtension(name);
      return;
    case TVlLoadKind::byView:
      aborting = false;
      failure_ = TVlStatus::Ok();
      Fail(TVlStatus::Unsupported("vector objects and layers are read by the view"));
      params_.fileType = type;
      ReportFinished();
      return;
    case TVlLoadKind::codec:
      FileLoad(name, type);
      return;
  }
}

void TVlIO::LoadImageFileByExtension(const std::string& name) {
  if (!target_)
    return;
  if (StartAsync([this, name] { LoadImageFileByExtension(name); }))
    return;
  failure_ = TVlStatus::Ok();
  if (name.empty()) {
    Fail(TVlStatus::BadData("empty file name"));
    ReportFinished();
    return;
  }
  // Names recognised by VlIsHttpName are fetched over HTTP instead of being opened as files.
  if (VlIsHttpName(name)) {
    LoadImageURL(name);
    return;
  }
  const std::string ext = VlLowerExtension(name);
  if (ext == ".avi") {
    aborting = false;
    Fail(TVlStatus::Unsupported("video files are not supported"));
    ReportFinished();
    return;
  }
  const FileTypeRecord* p = FileTypeByExtension(ext);
  if (!p) {
    aborting = false;
    Fail(TVlStatus::Unsupported("no reader for the file's extension"));
    ReportFinished();
    return;
  }
  // Every internal type but PostScript and PDF has a loader; one whose codec is not part of
  // this build fails there as "unsupported".
  if (p->internal && p->load != TVlLoadKind::none) {
    LoadImageFileAs(name, p->id);
    return;
  }
  if (!p->reader) {
    aborting = false;
    Fail(TVlStatus::Unsupported("no reader for the file type"));
    ReportFinished();
    return;
  }
  TVlFileStream f(name, TVlFileStream::Mode::read);
  ExternalLoad(f, p->id, &name, true);
}

void TVlIO::LoadImageStream(TVlStream& stream) {
  // The stream is captured by reference, so in async mode it must stay alive until the worker has
  // finished with it.
  if (StartAsync([this, &stream] { LoadImageStream(stream); }))
    return;
  const std::int64_t at = stream.Position();
  const std::int32_t t = DetectStreamType(stream);
  // AVI passes this check so that LoadImageStreamAs gives the video-specific failure.
  if (!FileTypeById(t) && t != vlftAVI) {
    // Unrecognised content: report it like any other failed load.
    aborting = false;
    failure_ = TVlStatus::Ok();
    Fail(TVlStatus::BadData("unrecognised image data"));
    ReportFinished();
    return;
  }
  // DetectStreamType reads from the stream, so it is put back before the real read.
  stream.Seek(at);
  LoadImageStreamAs(stream, t);
}

void TVlIO::LoadImageStreamAs(TVlStream& stream, std::int32_t type) {
  if (StartAsync([this, &stream, type] { LoadImageStreamAs(stream, type); }))
    return;
  const FileTypeRecord* rec = FileTypeById(type);
  if (!rec || !rec->internal) {
    if (rec) {
      ExternalLoad(stream, type, nullptr, false);
    } else {
      aborting = false;
      failure_ = TVlStatus::Ok();
      Fail(TVlStatus::Unsupported(type == vlftAVI ? "video files are not supported" : "unknown file type"));
      ReportFinished();
    }
    return;
  }
  switch (rec->load) {
    case TVlLoadKind::metafile: {
      std::vector<std::uint8_t> data;
      TVlMetafile m;
      aborting = false;
      failure_ = TVlStatus::Ok();
      // A metafile is parsed from memory, so the whole rest of the stream is read first.
      if (!ReadRemaining(stream, data)) {
        Fail(TVlStatus::Truncated("metafile cannot be read"));
      } else if (TVlStatus s = VlOpenMetafile(std::move(data), m); !s) {
        Fail(s);
      } else {
        ImportMetafile(m, -1, true, -1);
      }
      ReportFinished();
      return;
    }
    case TVlLoadKind::none:
    case TVlLoadKind::byView:
      aborting = false;
      failure_ = TVlStatus::Ok();
      Fail(TVlStatus::Unsupported("unsupported"));
      ReportFinished();
      return;
    case TVlLoadKind::codec:
      StreamLoad(stream, type, nullptr);
      return;
  }
}

void TVlIO::LoadImageBuffer(const void* data, std::int64_t size, std::int32_t type) {
  // Only the pointer is captured: in async mode the caller's buffer must stay valid until the
  // worker's load has finished.
  if (StartAsync([this, data, size, type] { LoadImageBuffer(data, size, type); }))
    return;
  TVlMemoryStream s(data, size);
  // Type 0 asks for the content to be detected.
  if (type == 0)
    LoadImageStream(s);
  else
    LoadImageStreamAs(s, type);
}

void TVlIO::LoadImageURL(const std::string& url) {
  if (StartAsync([this, url] { LoadImageURL(url); }))
    return;
  aborting = false;
  failure_ = TVlStatus::Ok();
  TVlHttpRequest req;
  req.url = url;
  req.proxy = proxyAddress;
  req.proxyUser = proxyUser;
  req.proxyPassword = proxyPassword;
  req.maxBytes = httpMaxBytes;
  req.timeoutMs = httpTimeoutMs;
  TVlHttpResponse resp;
  // The download may be stopped through `aborting`; its progress is forwarded. The body then goes
  // through content detection as any stream does.
  const TVlStatus s = VlHttpGet(req, resp, &aborting, [this](int p) { ReportProgress(this, p); });
  if (!s) {
    aborting = false;
    Fail(s);
    ReportFinished();
    return;
  }
  TVlMemoryStream m(std::move(resp.body));
  LoadImageStream(m);
}

void TVlIO::LoadMetafileImage(const std::string& name, std::int32_t width, bool transparency, std::int32_t height) {
  if (StartAsync([this, name, width, transparency, height] { LoadMetafileImage(name, width, transparency, height); }))
    return;
  aborting = false;
  failure_ = TVlStatus::Ok();
  std::vector<std::uint8_t> data;
  {
    TVlFileStream f(name, TVlFileStream::Mode::read);
    if (!ReadRemaining(f, data)) {
      Fail(TVlStatus::Truncated("metafile cannot be read"));
      ReportFinished();
      return;
    }
  }
  TVlMetafile m;
  if (TVlStatus s = VlOpenMetafile(std::move(data), m); !s) {
    Fail(s);
    ReportFinished();
    return;
  }
  ImportMetafile(m, width, transparency, height);
  // Set after ImportMetafile, which clears the file name.
  params_.fileName = name;
  ReportFinished();
}

void TVlIO::ImportMetafile(const TVlMetafile& m, std::int32_t width, bool transparency, std::int32_t height) {
  aborting = false;
  // A zero width or height renders nothing and records no failure; other values are turned into a
  // pixel size by VlMetafileRenderSize.
  if (width == 0 || height == 0 || !target_)
    return;
  params_.ClearReadInfo();
  std::int64_t w = 0, h = 0;
  if (!VlMetafileRenderSize(m.width, m.height, width, height, w, h)) {
    Fail(TVlStatus::BadData("metafile size is zero"));
    return;
  }
  TVlStatus s;
  try {
    s = VlRenderMetafile(m, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), Background, transparency,
                         *target_);
  } catch (const std::exception&) {
    s = TVlStatus::BadData("metafile cannot be drawn");
  }
  if (!s) {
    Fail(s);
    return;
  }
  // The metafile is drawn at 8 bits by 3 samples at a fixed 300 dpi, and the parameters are set to
  // describe that rendered bitmap instead of the source.
  params_.fileType = m.kind == vlftEMF ? vlftEMF : vlftWMF;
  params_.bitsPerSample = 8;
  params_.samplesPerPixel = 3;
  params_.width = static_cast<std::int32_t>(w);
  params_.height = static_cast<std::int32_t>(h);
  params_.SetDpiX(300);
  params_.SetDpiY(300);
  params_.colorMap.clear();
  params_.colorMapCount = 0;
  params_.fileName.clear();
}

// ===================================================================== parameters only

void TVlIO::ParamsRead(TVlStream& stream, std::int32_t type, bool) {
  ProgressRecord pr = MakeProgress(false);
  const FileTypeRecord* rec = FileTypeById(type);
  try {
    // External readers are called with the parameters-only flag and the current target; internal
    // codecs get a null bitmap, so only `params_` is filled.
    if (rec && !rec->internal) {
      if (rec->reader && target_)
        rec->reader(stream, *target_, params_, true, pr);
      return;
    }
    if (!rec || rec->load == TVlLoadKind::none || rec->load == TVlLoadKind::byView)
      return;  // nothing to read
    TVlReadCall call(stream, nullptr, params_, pr);
    if (TVlStatus s = VlReadFile(type, call); !s)
      Fail(s);
  } catch (const std::exception&) {
    Fail(TVlStatus::BadData("the reader failed"));
  }
}

// The second argument of DetectFileType is true here and false in LoadImageFile.
void TVlIO::ReadFileParams(const std::string& name) {
  const std::int32_t t = DetectFileType(name, true);
  ReadFileParamsAs(name, t);
}

void TVlIO::ReadFileParamsAs(const std::string& name, std::int32_t type) {
  params_.fileType = type;
  params_.ClearReadInfo();
  failure_ = TVlStatus::Ok();
  // If opening the file throws, `aborting` stays set, so the type is cleared below as well.
  aborting = true;
  try {
    TVlFileStream f(name, TVlFileStream::Mode::read);
    aborting = false;
    params_.nativePixelFormat = nativePixelFormat_;
    ParamsRead(f, type, false);
  } catch (const std::exception&) {
    Fail(TVlStatus::IoError("the file cannot be opened"));
  }
  // Types 0 and aborted reads leave fileType at 0; an unknown type also records a failure when no
  // other failure is already recorded.
  if (aborting || type == 0)
    params_.fileType = 0;
  if (type == 0 && failure_.ok())
    failure_ = TVlStatus::BadData("unrecognised file type");
  params_.fileName = name;
  ReportFinished();
}

void TVlIO::ReadStreamParams(TVlStream& stream) {
  const std::int64_t at = stream.Position();
  const std::int32_t t = DetectStreamType(stream);
  stream.Seek(at);
  ReadStreamParamsAs(stream, t);
}

void TVlIO::ReadStreamParamsAs(TVlStream& stream, std::int32_t type) {
  params_.fileType = type;
  params_.ClearReadInfo();
  failure_ = TVlStatus::Ok();
  aborting = false;
  params_.nativePixelFormat = nativePixelFormat_;
  ParamsRead(stream, type, true);
  if (aborting || type == 0)
    params_.fileType = 0;
  ReportFinished();
}

// ===================================================================== saving

TVlStatus TVlIO::PrepareForWriter(std::int32_t type, bool toFile) {
  const TVlPixelFormat f = target_->PixelFormat();
  const FileTypeRecord* rec = FileTypeById(type);
  const TVlWriterInput input = rec ? rec->writerInput : TVlWriterInput::rgbOrBilevel;
  // Writers accepting any input, and images already vl24RGB or vl1g, pass unchanged; everything
  // else, and vlRGB48 unless a file writer takes it, is converted to vl24RGB in place.
  if (input == TVlWriterInput::any || f == vl24RGB || f == vl1g)
    return TVlStatus::Ok();
  if (input == TVlWriterInput::rgbBilevelOr48File && toFile && f == vlRGB48)
    return TVlStatus::Ok();
  return target_->ConvertToFormat(vl24RGB);
}

TVlStatus TVlIO::RunWriter(TVlStream& stream, std::int32_t type, ProgressRecord& pr) {
  const FileTypeRecord* rec = FileTypeById(type);
  if (rec && !rec->internal) {
    if (!rec->writer)
      return pr.Fail(TVlStatus::Unsupported("no writer for the file type"));
    rec->writer(stream, *target_, params_, pr);
    // External writers report failure only through `aborting`; with no recorded reason the status
    // becomes a generic writer failure.
    return aborting ? (pr.failure.ok() ? TVlStatus::IoError("the writer failed") : pr.failure) : TVlStatus::Ok();
  }
  std::unique_ptr<TVlMask> mask;
  // An 8-bit mask of the alpha channel is handed to writers that store alpha; if it cannot be
  // allocated the image is written without alpha.
  if (rec && rec->writesAlpha && target_->HasAlpha()) {
    mask = std::make_unique<TVlMask>();
    if (mask->Allocate(target_->Width(), target_->Height(), 8))
      target_->AlphaChannel()->MaskFromImage(*mask);
    else
      mask.reset();
  }
  const char* signature = rec && rec->internal ? rec->streamHeader : nullptr;
  const bool header = StreamHeaders && signature;
  const std::int64_t start = stream.Position();
  if (header) {
    // Twelve zero bytes hold the place of the header, whose length is known only after the data
    // has been written.
    const std::uint8_t zero[12] = {};
    if (!stream.WriteAll(zero, 12))
      return pr.Fail(TVlStatus::IoError("write failed"));
  }
  TVlWriteCall call(stream, *target_, params_, pr);
  call.alphaMask = mask.get();
  TVlStatus s = VlWriteFile(type, call);
  // After a failed write the header stays as written, except that a PCX header is left zero.
  if (header && (s || rec->id != vlftPCX)) {
    const std::int64_t end = stream.Position();
    // The data length excludes the header; 1000 bytes of data give h[8] = 0xE8 and h[9] = 0x03.
    // Only the low 32 bits are stored.
    const std::int64_t len = end - start - 12;
    std::uint8_t h[12] = {};
    std::memcpy(h, signature, 4);
    h[8] = std::uint8_t(len), h[9] = std::uint8_t(len >> 8), h[10] = std::uint8_t(len >> 16),
    h[11] = std::uint8_t(len >> 24);
    // The stream is returned to the end of the data, so further writes follow the image.
    if (!stream.Seek(start) || !stream.WriteAll(h, 12) || !stream.Seek(end))
      s = pr.Fail(TVlStatus::IoError("write failed"));
  }
  return s;
}

void TVlIO::FileSave(const std::string& name, std::int32_t type, bool) {
  failure_ = TVlStatus::Ok();
  // Set until the writer is run, so a missing target or a failed conversion leaves the call
  // aborted.
  aborting = true;
  if (!target_) {
    ReportFinished();
    return;
  }
  if (TVlStatus s = PrepareForWriter(type, true); !s) {
    Fail(s);
    ReportFinished();
    return;
  }
  TVlAtomicFile file(name);
  aborting = false;
  ProgressRecord pr = MakeProgress(true);
  TVlStatus s;
  try {
    s = RunWriter(file.Stream(), type, pr);
  } catch (const std::bad_alloc&) {
    s = TVlStatus::LimitExceeded("out of memory while writing");
  } catch (const std::exception&) {
    s = TVlStatus::IoError("the writer failed");
  }
  if (!s)
    Fail(s);
  // The written file is committed only when the write did not abort, otherwise discarded.
  if (!aborting) {
    if (TVlStatus c = file.Commit(); !c)
      Fail(c);
  } else {
    file.Discard();
  }
  params_.fileName = name;
  params_.fileType = type;
  ReportFinished();
}

void TVlIO::SaveImageFile(const std::string& name) {
  if (name.empty())
    return;
  if (StartAsync([this, name] { SaveImageFile(name); }))
    return;
  bool external = false;
  // `external` reports a writer chosen through an external record; only internal types need their
  // write flag.
  const std::int32_t type = VlWriterTypeOfName(name, &external);
  failure_ = TVlStatus::Ok();
  if (type == 0) {
    Fail(TVlStatus::Unsupported("no writer for the file's extension"));
    return;
  }
  if (!external && !FileTypeById(type)->write) {
    Fail(TVlStatus::Unsupported("unsupported"));
    ReportFinished();
    return;
  }
  FileSave(name, type, external);
}

void TVlIO::StreamSave(TVlStream& stream, std::int32_t type) {
  aborting = false;
  failure_ = TVlStatus::Ok();
  if (!target_) {
    ReportFinished();
    return;
  }
  ProgressRecord pr = MakeProgress(true);
  TVlStatus s = PrepareForWriter(type, false);
  if (s) {
    try {
      s = RunWriter(stream, type, pr);
    } catch (const std::exception&) {
      s = TVlStatus::IoError("the writer failed");
    }
  }
  if (!s)
    Fail(s);
  ReportFinished();
}

void TVlIO::SaveImageStream(TVlStream& stream, std::int32_t type) {
  if (StartAsync([this, &stream, type] { SaveImageStream(stream, type); }))
    return;
  const FileTypeRecord* rec = FileTypeById(type);
  // External writers get the stream directly, with no stream header and no alpha mask.
  if (rec && !rec->internal && rec->writer) {
    aborting = false;
    failure_ = TVlStatus::Ok();
    ProgressRecord pr = MakeProgress(true);
    if (target_) {
      if (TVlStatus s = PrepareForWriter(type, false); !s)
        Fail(s);
      params_.fileType = type;
      if (!aborting) {
        try {
          rec->writer(stream, *target_, params_, pr);
        } catch (const std::exception&) {
          Fail(TVlStatus::IoError("the writer failed"));
        }
      }
    }
    ReportFinished();
    return;
  }
  // Internal types without save extensions cannot be written to a stream.
  if (rec && rec->internal && !rec->saveExtensions.empty()) {
    StreamSave(stream, type);
    return;
  }
  failure_ = TVlStatus::Ok();
  Fail(TVlStatus::Unsupported("no writer for the file type"));
}

// ===================================================================== page store glue

bool VlIsReadableFileName(const std::filesystem::path& name) {
  return IsReadableExtension(name);
}

TVlPageLoader VlDefaultPageLoader() {
  // Each request uses a fresh TVlIO whose target is the result's bitmap, so nothing is shared
  // between concurrent loads.
  return [](const TVlPageLoadRequest& req, TVlPageLoadResult& out) {
    TVlIO io;
    io.SetTargetBitmap(&out.image);
    io.Background = req.background;
    TIOParamsVals& p = io.Params();
    if (req.thumbnail) {
      p.jpegScale = 0;
      // Thumbnails of at most 200×200 ask for the embedded EXIF thumbnail; larger ones are decoded
      // from the image data.
      const bool small = req.thumbWidth <= 200 && req.thumbHeight <= 200;
      p.SetThumbnailHint(small);
      p.rawGetExifThumbnail = small;
      p.jpegDctMethod = 1;
      p.width = req.thumbWidth;
      p.height = req.thumbHeight;
    } else {
      p.jpegScale = 1;
    }
    if (req.frame >= 0)
      p.SetImageIndex(req.frame);
    // Progress polls the request's abort flag and raises `aborting`, so a cancelled page stops its
    // reader at the next report.
    io.OnProgress = [&req, &io](TVlIO*, int percent) {
      if (req.abort && req.abort->load())
        io.aborting = true;
      if (req.progress)
        req.progress(percent);
    };
    // The file as it is before the read: a JPEG file's image may later leave as the file's bytes.
    std::int64_t size = 0, modified = 0;
    std::uint64_t identity = 0;
    // The file's size, modification time and identity are taken before reading, only for full,
    // single-frame loads, so a JPEG's coded source below describes the bytes that were decoded.
    const bool stamped = !req.thumbnail && req.frame < 0 && TIFFFileStamp(req.fileName, size, modified, &identity);
    try {
      const std::string ext = VlLowerExtension(req.fileName);
      if (req.backgroundLoader && (ext == ".emf" || ext == ".wmf"))
        io.LoadMetafileImage(req.fileName, req.thumbWidth, true, -1);
      else
        io.LoadImageFile(req.fileName);
    } catch (const TVlFileError&) {
      out.status = TVlStatus::IoError("the file cannot be opened");
      return;
    }
    if (io.aborting || out.image.IsEmpty()) {
      // An empty image counts as a failure even when no reader reported one.
      out.status = io.LastFailure().ok() ? TVlStatus::BadData("no image read") : io.LastFailure();
      return;
    }
    out.params.CopyParams(io.Params());
    out.background = io.Background;
    if (req.frame >= 0 && p.fileType == vlftGIF)
      out.delayTime = p.gifDelayTime * 10;
    // With a reduced JPEG scale the decoded size differs from the file's, so the original size is
    // given as the source size.
    if (p.fileType == vlftJPEG && p.jpegOriginalWidth > 0) {
      out.sourceWidth = p.jpegOriginalWidth;
      out.sourceHeight = p.jpegOriginalHeight;
    } else {
      out.sourceWidth = p.width;
      out.sourceHeight = p.height;
    }
    if (stamped && p.fileType == vlftJPEG)
      out.coded = VlJPEGFileSource(req.fileName, size, modified, identity, p);
    out.status = TVlStatus::Ok();
  };
}
