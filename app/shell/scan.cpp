#include "app/shell/scan.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/shell/shell.h"

namespace {

// Runs `work` on a worker thread while the GUI thread keeps its events flowing and calls
// `tick` between them (at least every 10 ms); returns as soon as the work is done.
void RunOffGuiThread(TShellHost& host, const std::function<void()>& work, const std::function<void()>& tick) {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      // A failure inside the scanner library ends the work like any other failure.
    }
    {
      std::lock_guard<std::mutex> g(lock);
      done = true;
    }
    finished.notify_one();
  });
  for (;;) {
    host.ProcessEvents();
    if (tick)
      tick();
    std::unique_lock<std::mutex> g(lock);
    if (finished.wait_for(g, std::chrono::milliseconds(10), [&] { return done; }))
      break;
  }
  worker.join();
}

struct TScannedPage {
  TVlBitmap image;
  TIOParamsVals params;
};

// The page becomes a new last page of the list, shown in the view.
void AppendScannedPage(TVlShell& shell, TScannedPage& page) {
  TShellView& view = shell.View();
  view.SelectNone();
  shell.ResetUndoIfPageChanged(-1);
  TVlPageStore& store = shell.Store();
  const std::int32_t index = store.AppendPage();
  // The store takes the scanned rows as they are. The view gets its own copy of them, into the
  // rows it already holds when the last page had the same size (consecutive scans do).
  if (!store.TakePageImage(index, page.image)) {
    store.DeletePage(index);
    return;
  }
  if (TIOParamsVals* record = store.PageParams(index))
    record->CopyParams(page.params);
  shell.LoadViewPage(index);
  shell.UpdateCaptions(index);
}

}  // namespace

bool SelectScanSource(TVlShell& shell, TScanPrompter& prompter, TScanParameters& parameters) {
  std::vector<TVlScanDevice> devices;
  bool listed = false;
  {
    TWaitCursor wait(shell.Host());
    RunOffGuiThread(
        shell.Host(), [&] { listed = VlListScanDevices(devices); }, nullptr);
  }
  if (!listed)
    return false;
  std::string name = parameters.selectedSource;
  if (!prompter.ChooseScanSource(devices, name))
    return false;
  parameters.selectedSource = name;
  return true;
}

std::int32_t AcquirePages(TVlShell& shell, TScanPrompter& prompter, TScanParameters& parameters) {
  TShellHost& host = shell.Host();
  TVlScanner scanner;
  bool opened = false;
  {
    TWaitCursor wait(host);
    RunOffGuiThread(
        host, [&] { opened = scanner.Open(parameters.selectedSource).ok(); }, nullptr);
  }
  if (!opened || !scanner.Negotiate(parameters.settings).ok())
    return 0;
  if (parameters.showUI && !prompter.ScanOptionsDialog(scanner))
    return 0;
  const bool batch = scanner.FeederSelected();

  std::mutex lock;
  std::deque<std::unique_ptr<TScannedPage>> arrived;
  std::atomic<int> percent{-1};
  std::atomic<bool> cancel{false};
  TVlScanProgress progress{[&](int p) { percent = p; }, &cancel};
  std::int32_t added = 0;
  auto takeArrived = [&] {
    for (;;) {
      std::unique_ptr<TScannedPage> page;
      {
        std::lock_guard<std::mutex> g(lock);
        if (arrived.empty())
          return;
        page = std::move(arrived.front());
        arrived.pop_front();
      }
      AppendScannedPage(shell, *page);
      ++added;
      host.ViewImageChanged(true);
    }
  };
  {
    TBusyGuard busy(host);
    prompter.BeginScanTransfer();
    int shown = -1;
    RunOffGuiThread(
        host,
        [&] {
          VlScanPages(scanner, batch, progress, [&](TVlBitmap& image, TIOParamsVals& params) {
            auto page = std::make_unique<TScannedPage>();
            if (!page->image.TakeImage(image).ok())
              return;
            page->params.CopyParams(params);
            std::lock_guard<std::mutex> g(lock);
            arrived.push_back(std::move(page));
          });
        },
        [&] {
          if (prompter.ScanCancelRequested())
            cancel = true;
          if (const int p = percent.load(); p != shown && p >= 0) {
            shown = p;
            host.ShowProgress(p);
          }
          takeArrived();
        });
    takeArrived();
    if (const int p = percent.load(); p != shown && p >= 0)
      host.ShowProgress(p);
    prompter.EndScanTransfer();
    scanner.Close();
  }
  if (added > 0) {
    host.ViewImageChanged(true);
    host.RefreshStatus();
    host.ScrollToSelected();
  }
  return added;
}

std::int32_t Scan(TVlShell& shell, TScanPrompter& prompter, TScanParameters& parameters) {
  if (!SelectScanSource(shell, prompter, parameters))
    return 0;
  return AcquirePages(shell, prompter, parameters);
}
