// TPageLoop: a command that works through a list of pages inside the busy window.
//
// Before each page it reports "第 %d / %d 页" (TShellHost::ShowPageProgress), lets the window's
// events run and asks whether the user wants to stop (TShellHost::CancelRequested: the busy
// window's cancel button or Esc). A command stops only between pages, so every page is either
// done or untouched; CancelledText is the message that says how far it got.
//
// Repainting the large view costs more than the work on a bilevel page, so a loop shows the page
// at hand only when RepaintDue says so (at most every kRepaintInterval) and the command shows the
// last page once more at its end. While a loop over several pages runs, the per-operation percent
// progress of the page's own work is not reported (TVlShell::InPageLoop): the page count is.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app/shell/host.h"

class TVlMIO;
class TVlShell;

class TPageLoop {
 public:
  static constexpr std::chrono::milliseconds kRepaintInterval{1000};

  // BeginBusy; `total` pages to do.
  TPageLoop(TVlShell& shell, std::int32_t total);
  // EndBusy (also when a page's work raised).
  ~TPageLoop();
  TPageLoop(const TPageLoop&) = delete;
  TPageLoop& operator=(const TPageLoop&) = delete;

  // Before the next page: reports it and runs pending events. False when the user asked to stop
  // (from then on Cancelled() is true and the page must not be begun).
  bool BeginPage();
  // The page begun last is done.
  void EndPage() { ++done_; }

  std::int32_t Done() const { return done_; }
  std::int32_t Total() const { return total_; }
  bool Cancelled() const { return cancelled_; }
  // True when the view and the status bar may be repainted now: at most once per interval.
  bool RepaintDue();

 private:
  TVlShell& shell_;
  TBusyGuard busy_;
  std::int32_t total_;
  std::int32_t done_ = 0;
  bool cancelled_ = false;
  std::chrono::steady_clock::time_point lastRepaint_;
};

// Drives a loop through the page runs of a multi-page I/O object (loading, Save as) for its
// lifetime: before page n of the run, the pages before it count as done and page n begins; the
// user's cancel stops the run there.
class TPageLoopHook {
 public:
  TPageLoopHook(TPageLoop& loop, TVlMIO& mio);
  ~TPageLoopHook();
  TPageLoopHook(const TPageLoopHook&) = delete;
  TPageLoopHook& operator=(const TPageLoopHook&) = delete;

 private:
  TVlMIO& mio_;
};

// The information after a command was stopped by the user, with the pages done:
// editing "已取消：已处理 3 / 10 页，其余页面未作改动。", export "已取消：已导出 3 / 10 页。",
// save "已取消保存：已写入 3 / 10 页，文件未保存。", loading "已取消：已载入 3 / 10 页。".
std::string CancelledPagesText(std::int32_t done, std::int32_t total);
std::string CancelledExportText(std::int32_t done, std::int32_t total);
std::string CancelledSaveText(std::int32_t done, std::int32_t total);
std::string CancelledLoadText(std::int32_t done, std::int32_t total);
std::string CancelledPrintText(std::int32_t done, std::int32_t total);
