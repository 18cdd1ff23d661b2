/*
 * Runs a command's pages one at a time inside a busy guard, reporting "n / total" and polling for
 * cancel between pages. A loop over several pages increments the shell's pageLoops_ counter and
 * sets the view's deferRefresh; the last such loop to end clears it. TPageLoopHook plugs a loop
 * into an I/O object's before-page callback, and the Cancelled texts word the result.
 */
#include "app/shell/page_loop.h"

#include "app/shell/shell.h"
#include "imaging/io/vlmio.h"

TPageLoop::TPageLoop(TVlShell& shell, std::int32_t total)
    : shell_(shell), busy_(shell.Host()), total_(total), lastRepaint_(std::chrono::steady_clock::now()) {
  // One page keeps its own percent progress and view refreshes; several report pages.
  if (total_ > 1) {
    // Counted so that with nested loops only the outermost end clears deferRefresh.
    ++shell_.pageLoops_;
    shell_.View().deferRefresh = true;
  }
  shell_.Host().ShowPageProgress(0, total_);
}

TPageLoop::~TPageLoop() {
  if (total_ > 1 && --shell_.pageLoops_ == 0)
    shell_.View().deferRefresh = false;
}

bool TPageLoop::BeginPage() {
  if (cancelled_)
    return false;
  TShellHost& host = shell_.Host();
  // The page being begun is shown 1-based: with 2 done out of 10 it reads 3 / 10.
  host.ShowPageProgress(done_ + 1, total_);
  host.ProcessEvents();  // the cancel button's click arrives here
  if (host.CancelRequested())
    cancelled_ = true;
  return !cancelled_;
}

bool TPageLoop::RepaintDue() {
  const auto now = std::chrono::steady_clock::now();
  // lastRepaint_ starts at construction, so the first call within one second returns false.
  if (now - lastRepaint_ < kRepaintInterval)
    return false;
  lastRepaint_ = now;
  return true;
}

TPageLoopHook::TPageLoopHook(TPageLoop& loop, TVlMIO& mio) : mio_(mio) {
  mio_.OnBeforePage = [&loop](std::int32_t page, std::int32_t) {
    while (loop.Done() < page) loop.EndPage();
    return loop.BeginPage();
  };
}

TPageLoopHook::~TPageLoopHook() {
  // The callback holds a reference to the loop, so it is removed before the loop can go away.
  mio_.OnBeforePage = nullptr;
}

namespace {
std::string Count(std::int32_t done, std::int32_t total) {
  return std::to_string(done) + " / " + std::to_string(total) + " 页";
}
}  // namespace

std::string CancelledPagesText(std::int32_t done, std::int32_t total) {
  return "已取消：已处理 " + Count(done, total) + "，其余页面未作改动。";
}

std::string CancelledExportText(std::int32_t done, std::int32_t total) {
  return "已取消：已导出 " + Count(done, total) + "。";
}

std::string CancelledSaveText(std::int32_t done, std::int32_t total) {
  return "已取消保存：已写入 " + Count(done, total) + "，文件未保存。";
}

std::string CancelledLoadText(std::int32_t done, std::int32_t total) {
  return "已取消：已载入 " + Count(done, total) + "。";
}

std::string CancelledPrintText(std::int32_t done, std::int32_t total) {
  return "已取消打印：已处理 " + Count(done, total) + "，打印作业已撤销。";
}
