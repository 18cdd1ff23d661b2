/*
 * Schedules background reads of page images. Queue and SetVisibleRange edit a queue of page ids
 * under the link's shared mutex. Main, the one scheduler thread started by Queue, turns queued ids
 * into Job objects, reaps finished jobs and sleeps on wake_; each job runs JobMain on its own
 * thread. JobMain reads without the lock and then hands the result to the client under it. Stop
 * clears the link, after which jobs that are still reading drop their results.
 */
#include "imaging/io/thumbnail_loader.h"

#include <algorithm>
#include <chrono>

// Shared by the scheduler and the job thread through shared_ptr, so a detached job keeps its
// request, result and abort flag alive after the loader is gone.
struct TVlThumbnailLoader::Job {
  std::uint64_t pageId = 0;
  std::thread thread;
  std::atomic<bool> abort{false};
  bool finished = false;    // under the lock
  bool delivering = false;  // under the lock: the ready handler is being called
  TVlPageLoader loader;
  TVlPageLoadRequest request;
  TVlPageLoadResult result;
};

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
}

TVlThumbnailLoader::TVlThumbnailLoader(std::shared_ptr<Link> link, TVlPageList& pages)
    : link_(std::move(link)), pages_(pages) {
  link_->loader = this;
}

TVlThumbnailLoader::~TVlThumbnailLoader() {
  Stop();
}

bool TVlThumbnailLoader::IsVisible(std::int32_t index) const {
  return visibleFirst_ < 0 || (index >= visibleFirst_ && index <= visibleLast_);
}

// A page stays out of the queue while queued or loading is set. Main clears queued when it takes
// the id, and JobMain clears loading, so the page can be queued again later.
void TVlThumbnailLoader::Queue(TVlPageRecord& page) {
  if (page.queued || page.loading)
    return;
  page.queued = true;
  queue_.push_back(page.id);
  Start();
  wake_.notify_all();
}

void TVlThumbnailLoader::Forget(const TVlPageRecord& page) {
  queue_.erase(std::remove(queue_.begin(), queue_.end(), page.id), queue_.end());
  for (auto& j : jobs_)
    if (j->pageId == page.id)
      j->abort = true;
}

void TVlThumbnailLoader::Start() {
  if (thread_.joinable())
    return;
  stop_ = false;
  thread_ = std::thread(&TVlThumbnailLoader::Main, this);
}

void TVlThumbnailLoader::Stop() {
  {
    // The lock is released before the join, because Main holds it whenever it is not waiting.
    Lock l(link_->mutex);
    if (!link_->loader)
      return;  // stopped already
    stop_ = true;
    Cancel();
    wake_.notify_all();
  }
  if (thread_.joinable())
    thread_.join();
  // The jobs were told to abort; give them 10 x 100 ms to return.
  std::unique_lock<std::recursive_mutex> l(link_->mutex);
  auto allFinished = [&] {
    return std::all_of(jobs_.begin(), jobs_.end(), [](const std::shared_ptr<Job>& j) { return j->finished; });
  };
  for (int round = 0; round < 10 && !allFinished(); ++round)
    link_->jobEnded.wait_for(l, std::chrono::milliseconds(100));
  // From here on no job touches the store; one that is calling the ready handler is waited for.
  link_->client = nullptr;
  link_->loader = nullptr;
  link_->jobEnded.wait(l, [&] {
    return std::none_of(jobs_.begin(), jobs_.end(), [](const std::shared_ptr<Job>& j) { return j->delivering; });
  });
  std::vector<std::shared_ptr<Job>> jobs;
  jobs.swap(jobs_);
  l.unlock();
  // A finished job is joined. One still reading is detached and holds the link and its Job through
  // its own shared_ptrs.
  for (auto& j : jobs) {
    if (!j->thread.joinable())
      continue;
    if (j->finished)
      j->thread.join();
    else
      j->thread.detach();  // still reading: it owns what it needs and finds the store gone
  }
}

void TVlThumbnailLoader::Main() {
  std::unique_lock<std::recursive_mutex> l(link_->mutex);
  while (!stop_) {
    // Reap finished jobs outside the lock.
    std::vector<std::shared_ptr<Job>> done;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if ((*it)->finished) {
        done.push_back(std::move(*it));
        it = jobs_.erase(it);
      } else {
        ++it;
      }
    }
    // Joining happens without the lock because an ending job takes it in JobMain. The loop then
    // restarts to recheck stop_.
    if (!done.empty()) {
      l.unlock();
      for (auto& j : done)
        if (j->thread.joinable())
          j->thread.join();
      done.clear();
      l.lock();
      continue;
    }
    // A poolSize of 0 or below counts as 1, above 5 as 5. No job starts while the client is null.
    const std::int32_t pool = std::clamp(poolSize, 1, 5);
    while (!queue_.empty() && static_cast<std::int32_t>(jobs_.size()) < pool && link_->client) {
      const std::uint64_t id = queue_.front();
      queue_.pop_front();
      const std::int32_t index = pages_.IndexOf(id);
      TVlPageRecord* p = pages_.At(index);
      // Ids whose page has left the list are dropped.
      if (!p)
        continue;
      p->queued = false;
      // Pages that already have an image, have no file name or are out of view are dropped. queued
      // is already cleared, so Queue can add them again.
      if (p->image || p->fileName.empty() || !IsVisible(index))
        continue;
      auto job = std::make_shared<Job>();
      job->pageId = id;
      job->loader = link_->client->PageLoader();
      job->request = link_->client->BackgroundRequest(*p);
      // The request's abort pointer targets the job's own flag, which Forget, SetVisibleRange and
      // Cancel set.
      job->request.abort = &job->abort;
      p->loading = true;
      jobs_.push_back(job);
      job->thread = std::thread(&TVlThumbnailLoader::JobMain, link_, job);
    }
    if (queue_.empty() && jobs_.empty()) {
      idle_.notify_all();
      // With nothing to do, Wait callers are released through idle_, and the thread sleeps until a
      // page is queued or Stop runs.
      wake_.wait(l, [&] { return stop_ || !queue_.empty(); });
    } else {
      // While jobs run, the thread also wakes every 50 ms, besides the notification each ending
      // job sends.
      wake_.wait_for(l, std::chrono::milliseconds(50));
    }
  }
  idle_.notify_all();
}

void TVlThumbnailLoader::JobMain(const std::shared_ptr<Link>& link, const std::shared_ptr<Job>& job) {
  if (job->loader) {
    try {
      // Any std::exception from the loader becomes an IoError result.
      job->loader(job->request, job->result);
    } catch (const std::exception&) {
      job->result.status = TVlStatus::IoError("the page's file cannot be read");
    }
  } else {
    job->result.status = TVlStatus::Unsupported("no page loader");
  }
  std::int32_t ready = -1;
  std::function<void(std::int32_t index)> notify;
  bool deliver = false;
  {
    Lock l(link->mutex);
    TVlThumbnailLoader* self = link->client ? link->loader : nullptr;
    // The page is looked up by id, since its index may have changed while the file was read.
    if (TVlPageRecord* p = self ? self->pages_.At(self->pages_.IndexOf(job->pageId)) : nullptr) {
      p->loading = false;
      if (!job->abort && !p->image) {
        notify = link->client->Deliver(*p, job->result);
        ready = self->pages_.IndexOf(job->pageId);
        // delivering makes Stop wait, since the handler is called below without the lock.
        deliver = job->delivering = ready >= 0 && notify;
      }
    }
  }
  if (deliver)
    notify(ready);
  Lock l(link->mutex);
  job->delivering = false;
  job->finished = true;
  // Wakes the scheduler to reap this job, if the loader still exists.
  if (link->loader)
    link->loader->wake_.notify_all();
  link->jobEnded.notify_all();
}

void TVlThumbnailLoader::SetVisibleRange(std::int32_t first, std::int32_t last) {
  // A negative first clears the range, and IsVisible then treats every index as visible. Example:
  // with 10..19, a queued page at index 25 is dropped with its queued flag cleared, and a running
  // job for it is aborted.
  visibleFirst_ = first < 0 ? -1 : first;
  visibleLast_ = first < 0 ? -1 : last;
  for (auto it = queue_.begin(); it != queue_.end();) {
    const std::int32_t i = pages_.IndexOf(*it);
    if (i < 0 || !IsVisible(i)) {
      if (TVlPageRecord* p = pages_.At(i))
        p->queued = false;
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& j : jobs_) {
    const std::int32_t i = pages_.IndexOf(j->pageId);
    if (i < 0 || !IsVisible(i))
      j->abort = true;
  }
}

void TVlThumbnailLoader::Cancel() {
  for (std::uint64_t id : queue_)
    if (TVlPageRecord* p = pages_.At(pages_.IndexOf(id)))
      p->queued = false;
  queue_.clear();
  for (auto& j : jobs_) j->abort = true;
  wake_.notify_all();
}

void TVlThumbnailLoader::Wait(std::unique_lock<std::recursive_mutex>& lock) {
  if (!thread_.joinable())
    return;
  wake_.notify_all();
  // Main notifies idle_ when both the queue and the jobs are empty, and again on leaving.
  idle_.wait(lock, [&] { return stop_ || (queue_.empty() && jobs_.empty()); });
}

std::int32_t TVlThumbnailLoader::Running() const {
  std::int32_t n = 0;
  // Finished jobs stay in jobs_ until Main reaps them, so they are skipped here.
  for (const auto& j : jobs_)
    if (!j->finished)
      ++n;
  return n;
}
