// TVlThumbnailLoader: the page store's background loader. Pages the grid draws before their
// image was read are queued; one scheduler thread starts at most five load jobs at a time
// (each on its own thread, with its own loader call), drops queued pages that went out of
// sight and aborts jobs whose pages did, and sleeps while there is nothing to do.
//
// Locking. The loader's state lives under the store's lock, which it shares (with the pages)
// through TVlThumbnailLoader::Link; jobs read files without the lock and hand their results
// to the store under it (Client::Deliver). A job still reading when the store goes keeps its
// request, result and loader call, finds the link's client gone and drops its result.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "imaging/io/page_list.h"

class TVlThumbnailLoader;

// What the loader needs of the store; every call is made under the store's lock.
class TVlThumbnailClient {
 public:
  virtual ~TVlThumbnailClient() = default;
  // The read of a page in the background, and who reads it.
  virtual TVlPageLoadRequest BackgroundRequest(const TVlPageRecord& page) = 0;
  virtual TVlPageLoader PageLoader() = 0;
  // A job's result for its page (still in the list, still without an image); returns the
  // handler to tell that the page is ready, if any.
  virtual std::function<void(std::int32_t index)> Deliver(TVlPageRecord& page, TVlPageLoadResult& result) = 0;
};

// What the store shares with the jobs: its lock, and the client while it exists.
struct TVlThumbnailLink {
  std::recursive_mutex mutex;
  TVlThumbnailClient* client = nullptr;  // under the mutex; null once the store has gone
  TVlThumbnailLoader* loader = nullptr;  // likewise
  std::condition_variable_any jobEnded;  // a job finished or stopped delivering
};

class TVlThumbnailLoader {
 public:
  using Link = TVlThumbnailLink;

  TVlThumbnailLoader(std::shared_ptr<Link> link, TVlPageList& pages);
  ~TVlThumbnailLoader();
  TVlThumbnailLoader(const TVlThumbnailLoader&) = delete;
  TVlThumbnailLoader& operator=(const TVlThumbnailLoader&) = delete;

  // Queues the page unless it is queued or loading already; starts the scheduler.
  void Queue(TVlPageRecord& page);
  // The page goes: out of the queue, its job aborted.
  void Forget(const TVlPageRecord& page);
  // Pages outside first .. last are not loaded: queued ones dropped, running jobs aborted.
  void SetVisibleRange(std::int32_t first, std::int32_t last);
  bool IsVisible(std::int32_t index) const;
  bool HasVisibleRange() const { return visibleFirst_ >= 0; }
  void Cancel();
  // Waits (releasing the lock held once by the caller) until nothing is queued or running.
  void Wait(std::unique_lock<std::recursive_mutex>& lock);
  std::int32_t Running() const;
  // Cancels, waits up to 10 x 100 ms for running jobs, then lets go of the client: a job still
  // reading afterwards is left to finish alone. Call without holding the lock.
  void Stop();

  std::int32_t poolSize = 5;  // concurrent jobs, 1 .. 5 (0 counts as 1 here)

 private:
  struct Job;
  void Start();
  void Main();
  static void JobMain(const std::shared_ptr<Link>& link, const std::shared_ptr<Job>& job);

  std::shared_ptr<Link> link_;
  TVlPageList& pages_;
  std::deque<std::uint64_t> queue_;
  std::vector<std::shared_ptr<Job>> jobs_;
  std::thread thread_;
  std::condition_variable_any wake_;
  std::condition_variable_any idle_;
  bool stop_ = false;
  std::int32_t visibleFirst_ = -1, visibleLast_ = -1;
};
