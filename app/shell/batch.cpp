/*
 * Carries out the batch window's work without widgets. A page store in thumbnail mode holds one
 * entry per listed TIFF file. The button handlers add, remove, purge and reselect entries, and two
 * long runs either count pages or split each file into single-page files. Each run is wrapped in a
 * TRunGuard, which disables the panels and resets the cancel flag and the progress throttle, then
 * on leaving calls EndRun to drop the progress state and refresh the status. ShowFileInfo,
 * RefreshFileStatus and ReselectFile fill status_ and notify the host, which reads it through
 * Status().
 */
#include "app/shell/batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "app/shell/status.h"
#include "imaging/io/atomic_file.h"
#include "imaging/io/page_files.h"
#include "imaging/stream.h"
#include "tiff/tiff_pages.h"

namespace fs = std::filesystem;

namespace {

const char* const kTitleLine = "快速统计和拆分TIF页面\n\n";
const char* const kHelpText =
    "快速统计和拆分TIF页面\n\n快速统计 - 快速统计所有TIF包含的页面总数。\n快速拆分 - "
    "快速把所有TIF包含的页面拆分为单个TIF文件。\n\n处理过程无需解读TIF的图像内容，因此处理速度极快。";
const char* const kNoSelection = "错误：未选定文件，请先选择需要移除的图像。";
const char* const kEmptyQuestion = "要清空图像库吗？所有TIF文件将从列表中删除！\n";
const char* const kFolderText = "增加目录下所有TIF文件（不含子目录）";
const char* const kOutputFolderText = "请指定输出拆分页面的目录";
const char* const kTiffFilter = "Tiff 文件|*.tif;*.tiff";

// Formats one number into a 256-byte buffer; snprintf truncates longer output rather than
// overrunning.
std::string Format(const char* fmt, long long a) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, a);
  return buf;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The length test comes first, so strings of different lengths are rejected without making
// upper-cased copies.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && Upper(a) == Upper(b);
}

// Digits of `whole` with a comma every three places.
std::string Thousands(unsigned long long whole) {
  std::string digits = std::to_string(whole);
  std::string out;
  const int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    out += digits[static_cast<std::size_t>(i)];
    if ((n - 1 - i) % 3 == 0 && i != n - 1)
      out += ',';
  }
  return out;
}

// Repeats write() until all n bytes are out, at most 1 GiB per call. A write interrupted by a
// signal is retried, while an error or a zero-byte write returns false so the loop cannot spin.
bool WriteAllTo(int fd, const std::uint8_t* data, std::int64_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, static_cast<std::size_t>(std::min<std::int64_t>(n, 1 << 30)));
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return false;
    data += w;
    n -= w;
  }
  return true;
}

// Copies one page into `target` whole or not at all. The page is made in memory, written to an
// unnamed file in the target's folder and given the target's name only once complete (by link
// when the name is free, by rename over an existing file otherwise); where unnamed files are not
// available, a file of a name of its own beside the target takes the target's place by rename.
// Not forced to the device: many small files in a row, and the naming alone keeps a partial page
// from ever showing. A failed copy of the source (a damaged directory) writes nothing.
TVlStatus WritePageFile(TVlFileStream& source, std::uint32_t directoryOffset, const fs::path& target) {
  // Shared by all calls in the process; with the process id it keeps temporary names from two
  // calls from colliding.
  static std::atomic<unsigned> counter{0};
  TVlMemoryStream page;
  VL_TRY(ExtractTIFFPageToStream(source, directoryOffset, page));
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  // Unique to this process and call: nobody else makes names of this shape beside the target.
  const fs::path temp = dir / ("." + target.filename().string() + ".vltmp-" + std::to_string(::getpid()) + "-" +
                               std::to_string(counter++));
  std::error_code ec;
  int fd = -1;
  bool named = false;
#ifdef O_TMPFILE
  // Without O_TMPFILE, or when the folder's file system refuses it, fd stays negative and the
  // named file below is used.
  fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#endif
  if (fd < 0) {
    // O_EXCL makes creation fail instead of opening a file that already has this name.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    named = true;
  }
  if (fd < 0)
    return TVlStatus::IoError("cannot create the file");
  // On a failed write the unnamed file simply disappears with close; only a named temporary needs
  // removing.
  if (!WriteAllTo(fd, page.Data(), page.Size())) {
    ::close(fd);
    if (named)
      fs::remove(temp, ec);
    return TVlStatus::IoError("cannot write the file");
  }
  VlNotifyFileReplace(target);
  if (!named) {
    // Linking the descriptor's /proc entry with AT_SYMLINK_FOLLOW gives the unnamed file a name.
    // linkat never replaces an existing name, so the first attempt succeeds only when the target
    // is free.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      ::close(fd);
      return TVlStatus::Ok();
    }
    // The name is taken (the user chose to replace the file): a name of its own, then rename.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      ::close(fd);
      return TVlStatus::IoError("cannot create the file");
    }
  }
  // A close error can report a failed delayed write, so the temporary is dropped rather than
  // renamed into place.
  if (::close(fd) != 0) {
    fs::remove(temp, ec);
    return TVlStatus::IoError("cannot write the file");
  }
  // rename replaces an existing target in one step, so readers see either the old file or the
  // complete new one.
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return TVlStatus::IoError("cannot replace the target file");
  }
  return TVlStatus::Ok();
}

}  // namespace

// Example: 1310720 bytes gives k = 1280, so hundredths = (128000 + 512) / 1024 = 125 and the text
// is "1.25M". Adding 512 (half of 1024) before dividing rounds to the nearest hundredth. 1048575
// bytes gives k = 1023, so the text is "1,023K".
std::string BatchFileSizeText(std::uintmax_t bytes) {
  const unsigned long long k = bytes / 1024;
  if (k >= 1024) {
    // Two decimals, rounded half away from zero as the formatting of the status bar does.
    const unsigned long long hundredths = (k * 100 + 512) / 1024;
    char frac[8];
    std::snprintf(frac, sizeof frac, "%02llu", hundredths % 100);
    return Thousands(hundredths / 100) + "." + frac + "M";
  }
  return Thousands(k) + "K";
}

std::string BatchFileDateText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

bool IsBatchListedExtension(const fs::path& file) {
  const std::string ext = Upper(file.extension().string());
  // A substring search of the upper-cased extension in the pattern list; ".tiff" becomes ".TIFF",
  // found at position 6. An empty extension is rejected first, because an empty string is found in
  // any string.
  return !ext.empty() && std::string("*.TIF;*.TIFF").find(ext) != std::string::npos;
}

// Pairs the start and end of a count or split: button areas off, then on again and the status
// bar back to the panels on every way out.
class TBatchSession::TRunGuard {
 public:
  // lastProgress_ is reset to the clock's epoch, so the first Progress of a run always falls
  // outside the interval.
  explicit TRunGuard(TBatchSession& s) : s_(s) {
    s_.working_ = true;
    s_.cancel_ = false;
    s_.lastPercent_ = -1;
    s_.lastProgress_ = {};
    s_.host_.SetPanelsEnabled(false);
  }
  // EndRun runs while working_ is still true, so CurrentThumbnailDrawn calls made during that
  // refresh do not also call ShowFileInfo.
  ~TRunGuard() {
    s_.host_.SetPanelsEnabled(true);
    s_.EndRun();
    s_.working_ = false;
  }
  TRunGuard(const TRunGuard&) = delete;
  TRunGuard& operator=(const TRunGuard&) = delete;

 private:
  TBatchSession& s_;
};

TBatchSession::TBatchSession(TPrompter& prompter, TBatchHost& host)
    : prompter_(prompter), host_(host), store_(std::make_unique<TVlPageStore>()) {
  store_->SetStoreType(vltThumb);
  store_->SetThumbSize(150, 150);
  store_->SetRemoveCorrupted(true);
  store_->SetEnableMultiSelect(true);
  store_->SetThumbnailFilter(8);  // rfLinear
  store_->SetReduceSmallImages(false);
}

TBatchSession::~TBatchSession() {
  // Background loads are cancelled and waited for in the destructor body, so none is still running
  // when the store_ member is destroyed after it.
  store_->CancelBackgroundLoads();
  store_->WaitBackgroundLoads();
}

std::int32_t TBatchSession::PagesOf(const std::string& path) const {
  try {
    // Only TVlFileError is turned into 0 pages; any other exception reaches the caller.
    return CountTIFFPagesOfFile(path);
  } catch (const TVlFileError&) {
    return 0;  // vanished or unreadable: no pages
  }
}

// ---------------------------------------------------------------------------------------------
// Handlers

void TBatchSession::sbAddFilesClick() {
  TOpenDialogRequest req;
  req.filter = kTiffFilter;
  req.multiSelect = true;
  const std::vector<std::string> files = prompter_.OpenFileDialog(req);
  if (files.empty())
    return;
  host_.SetPanelsEnabled(false);
  store_->LockUpdate();
  std::error_code ec;
  // Names that no longer exist are skipped. There is no check against files already listed, so
  // choosing a listed file again adds a second entry.
  for (const std::string& f : files) {
    if (!fs::exists(f, ec))
      continue;
    const std::int32_t i = store_->AppendPage();
    store_->SetPageFileName(i, f);
  }
  store_->UnlockUpdate();
  host_.ListChanged();
  host_.SetPanelsEnabled(true);
  RefreshFileStatus();
}

void TBatchSession::sbAddFromDirClick() {
  const std::string folder = prompter_.FolderDialog(kFolderText, {});
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec))
    return;
  store_->LockUpdate();
  store_->AddFolderPages(folder);
  // Drops entries whose file has gone or whose extension is not listed, including any the folder
  // scan added.
  PurgeList();
  store_->UnlockUpdate();
  host_.ListChanged();
  RefreshFileStatus();
}

void TBatchSession::sbDeleteFileClick() {
  if (store_->PageCount() == 0)
    return;
  if (store_->SelectedPageCount() == 0) {
    prompter_.MessageBox(TMsgKind::error, kNoSelection, mbOK);
    return;
  }
  store_->DeleteSelectedPages();
  host_.ListChanged();
  RefreshFileStatus();
  // After the deletion the store chooses the selection; its file information is shown.
  const std::int32_t cur = store_->SelectedPage();
  if (cur >= 0)
    ShowFileInfo(store_->PageFileName(cur), cur);
}

void TBatchSession::sbEmptyAllClick() {
  if (store_->PageCount() == 0)
    return;
  if (prompter_.MessageBox(TMsgKind::confirmation, kEmptyQuestion, mbYesNo) != TModalResult::mrYes)
    return;
  store_->ClearPages();
  host_.ListChanged();
  RefreshFileStatus();
}

void TBatchSession::sbRefreshClick() {
  PurgeList();
  host_.ListChanged();
  // remembered_ is the last file clicked, so after the purge the selection returns to it, or to
  // the first entry if it was removed.
  ReselectFile(remembered_);
}

void TBatchSession::sbHelpClick() {
  prompter_.MessageBox(TMsgKind::information, kHelpText, mbOK);
}

void TBatchSession::sbQuickCountClick() {
  const std::int32_t count = store_->PageCount();
  if (count == 0 || working_)
    return;
  lastCount_ = {};
  lastCount_.files = count;
  {
    TRunGuard run(*this);
    for (std::int32_t i = 0; i < count && !cancel_; ++i) {
      // i * 100 is computed in long long so large counts do not overflow. With 4 files the steps
      // report 0, 25, 50 and 75. The first step is forced past the throttle.
      Progress(static_cast<int>(static_cast<long long>(i) * 100 / count), {}, i == 0);
      // The progress call lets window events run, so a cancel request can arrive during it; no
      // further file is counted after one.
      if (cancel_)
        break;
      const std::int32_t p = PagesOf(store_->PageFileName(i));
      lastCount_.total += p;
      if (store_->IsPageSelected(i)) {
        lastCount_.selectedTotal += p;
        lastCount_.selectedFiles += 1;
      }
    }
    // Copied inside the block because the guard's destructor clears working_ but leaves cancel_
    // until the next run.
    lastCount_.cancelled = cancel_;
  }
  // A cancelled count shows no summary; LastCount still holds the partial totals.
  if (lastCount_.cancelled)
    return;
  prompter_.MessageBox(TMsgKind::information,
                       std::string(kTitleLine) + Format("总共有%d个TIF文件，", lastCount_.files) +
                           Format("包含%d页面。", lastCount_.total) + "\n" +
                           Format("选择了%d个TIF文件，", lastCount_.selectedFiles) +
                           Format("包含%d页面。", lastCount_.selectedTotal),
                       mbOK);
}

void TBatchSession::sbQuickExtractClick() {
  if (store_->PageCount() == 0 || working_)
    return;
  std::string chosen = prompter_.FolderDialog(kOutputFolderText, {});
  if (chosen.empty())
    return;
  const fs::path folder(chosen);
  lastSplit_ = {};
  {
    TRunGuard run(*this);
    const std::int32_t count = store_->PageCount();
    std::vector<std::string> files(static_cast<std::size_t>(count));
    std::vector<std::int32_t> pages(static_cast<std::size_t>(count));
    long long totalPages = 0;
    // All files are counted before any page is written, so the percentage has a fixed denominator.
    // Unreadable files count 0 pages and are passed over below.
    for (std::int32_t i = 0; i < count; ++i) {
      files[std::size_t(i)] = store_->PageFileName(i);
      pages[std::size_t(i)] = PagesOf(files[std::size_t(i)]);
      totalPages += pages[std::size_t(i)];
    }
    TModalResult answer = TModalResult::mrNone;
    long long done = 0;
    std::set<std::string> writtenThisRun;
    std::error_code ec;
    for (std::int32_t e = 0; e < count && !lastSplit_.aborted && !cancel_ && !lastSplit_.failed; ++e) {
      if (pages[std::size_t(e)] == 0)
        continue;
      const fs::path source(files[std::size_t(e)]);
      std::unique_ptr<TVlFileStream> in;
      std::vector<std::uint32_t> dirs;
      // The file is opened once and its page directories listed once, then each page is copied
      // from the stream by directory offset.
      try {
        in = std::make_unique<TVlFileStream>(source, TVlFileStream::Mode::read);
        (void)ListTIFFPages(*in, dirs);
      } catch (const TVlFileError&) {
        dirs.clear();  // vanished since it was counted
      }
      for (std::int32_t i = 0; i < pages[std::size_t(e)]; ++i) {
        const fs::path name = VlPageFileName(folder, source.stem().string(), i + 1, ".tif");
        ++done;
        // Example: with 8 pages in all, the second page reports 25 %. max(1, ...) guards against a
        // zero total, though files with no pages are already skipped.
        Progress(static_cast<int>(done * 100 / std::max(1LL, totalPages)), "生成" + name.string(), false);
        if (cancel_)
          break;
        const std::string key = name.lexically_normal().string();
        // symlink_status counts a link as present even when it points nowhere, so such a name is
        // also asked about.
        const bool exists = fs::exists(fs::symlink_status(name, ec));
        // A page file of this run is never replaced unasked: it may be another listed file's
        // page of the same name.
        const bool ours = writtenThisRun.count(key) != 0;
        // After "All" the answer stays mrAll, and later existing targets are written without
        // asking unless this run already wrote them.
        if (exists && (ours || (answer != TModalResult::mrAll && answer != TModalResult::mrAbort))) {
          answer = prompter_.MessageBox(TMsgKind::confirmation,
                                        "输出图象文件已经存在：\n" + name.string() + "\n" + "是否覆盖该文件？",
                                        mbYes | mbNo | mbAbort | mbAll);
          if (answer == TModalResult::mrAbort) {
            lastSplit_.aborted = true;
            break;
          }
          if (answer != TModalResult::mrYes && answer != TModalResult::mrAll) {
            ++lastSplit_.skipped;  // No (or the box closed): this page is left out
            continue;
          }
        }
        // The directory list can be shorter than the earlier count if the file was replaced or
        // could not be reopened; those pages are counted as skipped.
        if (static_cast<std::size_t>(i) >= dirs.size() || !in) {
          ++lastSplit_.skipped;  // the file changed since it was counted
          continue;
        }
        const TVlStatus st = WritePageFile(*in, dirs[std::size_t(i)], name);
        if (!st.ok()) {
          // An I/O failure (the output folder cannot be written) ends the whole split. Other
          // failures lose only this page.
          if (st.code == TVlStatusCode::ioError) {
            lastSplit_.failed = true;
            prompter_.MessageBox(TMsgKind::error, "无法创建输出文件：\n" + name.string(), mbOK);
            break;
          }
          ++lastSplit_.skipped;  // a page that cannot be copied (damaged directory)
          continue;
        }
        writtenThisRun.insert(key);
        ++lastSplit_.written;
      }
    }
    lastSplit_.cancelled = cancel_;
  }
  // The completion message is shown even when pages were skipped; LastSplit holds the counts.
  if (!lastSplit_.aborted && !lastSplit_.cancelled && !lastSplit_.failed)
    prompter_.MessageBox(TMsgKind::information, std::string(kTitleLine) + "快速拆分完成！", mbOK);
}

void TBatchSession::RequestCancel() {
  if (working_)
    cancel_ = true;
}

// ---------------------------------------------------------------------------------------------
// Grid events

void TBatchSession::MouseReleasedOver(std::int32_t index) {
  // Index -1 (no entry under the mouse) and stale indices are ignored.
  if (index < 0 || index >= store_->PageCount())
    return;
  remembered_ = store_->PageFileName(index);
  ShowFileInfo(remembered_, index);
}

void TBatchSession::CurrentThumbnailDrawn() {
  const std::int32_t cur = store_->SelectedPage();
  if (cur >= 0 && !working_)
    ShowFileInfo(store_->PageFileName(cur), cur);
}

void TBatchSession::PrepareCaptions(std::int32_t index) {
  // captions_ makes a nested call, made while the captions are being set, return at once. Each
  // call opens the file again to count its pages.
  if (captions_ || index < 0 || index >= store_->PageCount())
    return;
  captions_ = true;
  const std::string path = store_->PageFileName(index);
  const std::string info = Format("共 %d 页", PagesOf(path));
  const std::string bottom = fs::path(path).filename().string();
  // Texts are set only when they differ, so an unchanged entry is not updated again.
  if (store_->PageInfoText(index) != info)
    store_->SetPageInfoText(index, info);
  if (store_->PageBottomText(index) != bottom)
    store_->SetPageBottomText(index, bottom);
  captions_ = false;
}

// ---------------------------------------------------------------------------------------------
// Routines

void TBatchSession::PurgeList() {
  std::error_code ec;
  store_->LockUpdate();
  // Walks backwards so deleting entry i does not shift entries not yet visited; deleting 5 of 0 to
  // 9 leaves 0 to 4 in place.
  for (std::int32_t i = store_->PageCount() - 1; i >= 0; --i) {
    const std::string f = store_->PageFileName(i);
    if (!fs::exists(f, ec) || !IsBatchListedExtension(f))
      store_->DeletePage(i);
  }
  store_->UnlockUpdate();
}

void TBatchSession::ShowFileInfo(const std::string& path, std::int32_t index) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // A missing or empty path leaves the previous status as it was and does not notify the host.
  if (path.empty() || !fs::exists(st))
    return;
  status_.fileInfo = true;
  status_.path = path;
  const TIOParamsVals* params = store_->PageParams(index);
  const std::int32_t w = store_->PageOriginalWidth(index), h = store_->PageOriginalHeight(index);
  // A width below 1 means the entry has not yet been read; a single space keeps panel 1 non-empty.
  if (w < 1 || !params) {
    status_.imageInfo = " ";
  } else {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d x %d x %s", w, h,
                  ColourDepthText(params->bitsPerSample, params->samplesPerPixel).c_str());
    status_.imageInfo = buf;
  }
  const std::uintmax_t size = fs::file_size(path, ec);
  status_.fileSize = ec ? std::string() : BatchFileSizeText(size);
  const auto mtime = fs::last_write_time(path, ec);
  if (!ec) {
    // file_time_type::clock::to_sys converts the file-system clock to system_clock so that time_t
    // and local time can be used.
    const auto sys = fs::file_time_type::clock::to_sys(mtime);
    status_.fileDate = BatchFileDateText(std::chrono::system_clock::to_time_t(sys));
  } else {
    status_.fileDate.clear();
  }
  const std::int32_t count = store_->PageCount();
  const std::int32_t cur = store_->SelectedPage();
  if (count == 0)
    status_.countText = kBlankPanel;
  else if (cur >= 0)
    status_.countText = Format("文件 %d/", cur + 1) + Format("%d ", count);
  else
    status_.countText = Format("文件总数 %d ", count);
  host_.FileStatusChanged();
}

void TBatchSession::RefreshFileStatus() {
  const std::int32_t cur = store_->SelectedPage();
  // With no selection every panel is cleared and fileInfo goes back to false, leaving only the
  // total count.
  if (cur < 0) {
    status_ = {};
    status_.countText = Format("文件数量总计[%d]", store_->PageCount());
    host_.FileStatusChanged();
  } else {
    // The remembered path is shown with the current entry's index; ReselectFile below then brings
    // the selection and the panels back in line.
    ShowFileInfo(remembered_, cur);
  }
  ReselectFile(remembered_);
}

void TBatchSession::ReselectFile(const std::string& path) {
  const std::int32_t count = store_->PageCount();
  if (count == 0)
    return;
  // Entry 0 is selected first, so it stays selected when no entry matches path. The comparison
  // ignores case and the first match wins.
  store_->SelectPage(0);
  for (std::int32_t i = 0; i < count; ++i)
    if (SameIgnoringCase(store_->PageFileName(i), path)) {
      store_->SelectPage(i);
      break;
    }
  host_.ScrollToSelected();
  const std::int32_t cur = store_->SelectedPage();
  if (cur >= 0)
    ShowFileInfo(store_->PageFileName(cur), cur);
}

// ---------------------------------------------------------------------------------------------
// Progress

void TBatchSession::Progress(int percent, const std::string& message, bool force) {
  const auto now = std::chrono::steady_clock::now();
  // Painting and the window's events get their turn a few times a second, not per page.
  if (!force && progressInterval_.count() > 0 && now - lastProgress_ < progressInterval_)
    return;
  lastPercent_ = percent;
  lastProgress_ = now;
  host_.ShowBatchProgress(percent, message);
}

void TBatchSession::EndRun() {
  // The progress state is left before the panels are refilled, so the refreshed status replaces
  // the progress message.
  host_.EndBatchProgress();
  RefreshFileStatus();
}
