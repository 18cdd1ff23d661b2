// TBatchSession: the batch window "快速统计和拆分TIF页面" without its widgets.
//
// The window lists whole TIFF files (a page store of its own in thumbnail mode, one on-demand
// entry per file) and either counts their pages or splits every file into one single-page TIFF
// file per page, neither decoding an image (tiff/tiff_pages.h). The Qt window
// (app/gui/tifquickprocessform.*) draws the grid and the status bar and forwards its buttons
// here; every question goes through the prompter, every drawing need through TBatchHost.
//
// Entry points: the button handlers (sbAddFilesClick … sbQuickExtractClick), the grid's events
// (MouseReleasedOver, CurrentThumbnailDrawn, PrepareCaptions), RequestCancel, Status, and the
// helpers BatchFileSizeText, BatchFileDateText, IsBatchListedExtension.
//
// Long runs (count, split) stay on the caller's thread: between files and pages they report
// progress to the host, which lets pending window events run, so the window keeps painting and
// a cancel request (RequestCancel, from the progress state) ends the run after the page file
// being written. Every page file is written beside its target under a temporary name and takes
// its place only when complete, so neither a cancel nor a failure leaves a partial file.
//
// Output names keep the source's file name only ("<folder>/<name>_0001.tif", VlPageFileName), so two listed
// files of the same name in different folders name the same page files. A target written
// earlier in the same run is therefore always asked about again, even after the answer "全部".
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "app/shell/prompter.h"
#include "imaging/io/pagestore.h"

// What the batch window's widgets do for the session. Every call has a do-nothing default.
class TBatchHost {
 public:
  virtual ~TBatchHost() = default;
  // Both button areas (the file list group and the right-hand buttons) on or off as a whole.
  virtual void SetPanelsEnabled(bool /*on*/) {}
  // Progress state: the hourglass below 100 %, the progress rectangle of `percent` pixels after
  // panel 3 and `message` in panel 5; pending window events run.
  virtual void ShowBatchProgress(int /*percent*/, const std::string& /*message*/) {}
  // Leaves the progress state: the rectangle goes, the default cursor comes back.
  virtual void EndBatchProgress() {}
  // The status panels changed (read them from TBatchSession::Status()).
  virtual void FileStatusChanged() {}
  // The list's entries changed: repaint the grid.
  virtual void ListChanged() {}
  // Centre the current entry in the grid.
  virtual void ScrollToSelected() {}
};

// The six status panels: 0 path, 1 size and colours, 2 file size, 3 file date, 4 progress area,
// 5 count or progress message.
struct TBatchStatus {
  std::string path;       // panel 0 in full; the window shortens it to 250 pixels
  std::string imageInfo;  // panel 1
  std::string fileSize;   // panel 2
  std::string fileDate;   // panel 3
  std::string countText;  // panel 5
  // True when ShowFileInfo filled the panels (they are then sized to their texts).
  bool fileInfo = false;
};

// File size for the status bar: K = bytes / 1024 (truncated); "1.25M" (K / 1024, two decimals,
// thousands separators) when K >= 1024, else "37K" (thousands separators).
std::string BatchFileSizeText(std::uintmax_t bytes);
// "yyyy-mm-dd hh:mm:ss" in local time.
std::string BatchFileDateText(std::time_t t);
// True when the upper-cased extension (with its dot) occurs in "*.TIF;*.TIFF".
bool IsBatchListedExtension(const std::filesystem::path& file);

class TBatchSession {
 public:
  TBatchSession(TPrompter& prompter, TBatchHost& host);
  ~TBatchSession();
  TBatchSession(const TBatchSession&) = delete;
  TBatchSession& operator=(const TBatchSession&) = delete;

  // The file list: one on-demand entry per file, thumbnails only (150 x 150).
  TVlPageStore& Store() { return *store_; }

  // ------------------------------------------------------------ handlers
  void FormShow() { sbRefreshClick(); }
  void sbAddFilesClick();
  void sbAddFromDirClick();
  void sbDeleteFileClick();
  void sbEmptyAllClick();
  void sbRefreshClick();
  void sbHelpClick();
  void sbQuickCountClick();
  void sbQuickExtractClick();

  // The mouse was released over entry `index` of the grid (-1: over no entry).
  void MouseReleasedOver(std::int32_t index);
  // The current entry's thumbnail was drawn: the status follows it.
  void CurrentThumbnailDrawn();
  // Before entry `index` is drawn: "共 %d 页" and the file name as its captions.
  void PrepareCaptions(std::int32_t index);

  // Ends a running count or split after the file or page at hand (no summary, no completion
  // message). Ignored when nothing runs.
  void RequestCancel();
  bool Working() const { return working_; }

  // ------------------------------------------------------------ routines (public for tests)
  void PurgeList();
  void RefreshFileStatus();
  void ShowFileInfo(const std::string& path, std::int32_t index);
  void ReselectFile(const std::string& path);

  const TBatchStatus& Status() const { return status_; }
  const std::string& RememberedPath() const { return remembered_; }
  // Progress is passed on at most this often (the last step always); 0: every step.
  void SetProgressInterval(std::chrono::milliseconds ms) { progressInterval_ = ms; }

  // What the last count found (also when cancelled: the part counted).
  struct TCountResult {
    std::int32_t files = 0, total = 0, selectedFiles = 0, selectedTotal = 0;
    bool cancelled = false;
  };
  const TCountResult& LastCount() const { return lastCount_; }
  // What the last split did.
  struct TSplitResult {
    std::int32_t written = 0, skipped = 0;
    bool aborted = false, cancelled = false, failed = false;
  };
  const TSplitResult& LastSplit() const { return lastSplit_; }

 private:
  class TRunGuard;
  void Progress(int percent, const std::string& message, bool force);
  void EndRun();
  std::int32_t PagesOf(const std::string& path) const;

  TPrompter& prompter_;
  TBatchHost& host_;
  std::unique_ptr<TVlPageStore> store_;
  std::string remembered_;
  TBatchStatus status_;
  bool working_ = false;
  bool cancel_ = false;
  bool captions_ = false;
  std::chrono::milliseconds progressInterval_{40};
  std::chrono::steady_clock::time_point lastProgress_{};
  int lastPercent_ = -1;
  TCountResult lastCount_;
  TSplitResult lastSplit_;
};
