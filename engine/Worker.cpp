#include "engine/Worker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <vector>

#include "engine/Log.h"

namespace engine {

namespace {
/// Tells the processor that this is a wait loop (it saves power and the other thread's share of
/// the core).
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

/// Polls `done` for at most `limit`; true once it holds. For the short waits of a handover, where
/// going to sleep and being woken costs more than the wait itself.
template <class Done>
bool WatchFor(Done done, std::chrono::microseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (unsigned polls = 1;; ++polls) {
    if (done()) return true;
    CpuRelax();
    if (polls % 64 == 0 && std::chrono::steady_clock::now() > until) return done();
  }
}

std::atomic<Worker::Mode> gDefaultMode{Worker::Mode::Free};

// Jobs posted to gated workers that have not finished yet (waiting or running), over every worker.
// The host's once-a-frame delivery looks at it first: most frames have nothing to hand over, and
// then it takes no lock and wakes no thread.
std::atomic<std::size_t> gGatedUnfinished{0};

// Every live worker, for the host's once-a-frame delivery.
std::mutex gRegistryMutex;
std::vector<Worker*>& Registry() {
  static std::vector<Worker*> workers;
  return workers;
}
}  // namespace

Worker::Worker(std::string name) : Worker(std::move(name), DefaultMode()) {}

Worker::Worker(std::string name, Mode mode) : name_(std::move(name)), mode_(mode) {
  thread_ = std::thread([this] { Run(); });
  {
    // Returns once the thread is running its loop, so a worker never lingers half-started (a
    // process that forks right after a launch then finds every worker idle, holding no lock).
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return started_; });
  }
  std::lock_guard lock(gRegistryMutex);
  Registry().push_back(this);
}

Worker::~Worker() {
  {
    std::lock_guard lock(gRegistryMutex);
    std::erase(Registry(), this);
  }
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    if (mode_ == Mode::Gated) gGatedUnfinished.fetch_sub(jobs_.size());
    jobs_.clear();
    released_ = 0;
  }
  wake_.notify_all();
  done_.notify_all();
  if (thread_.joinable()) {
    if (OnWorkerThread())
      thread_.detach();  // a job destroyed its own worker; the thread ends after it
    else
      thread_.join();
  }
}

void Worker::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    jobs_.push_back(std::move(job));
    if (mode_ == Mode::Gated) gGatedUnfinished.fetch_add(1);
  }
  // A gated worker is woken too, to watch for the job's delivery (see Run).
  wake_.notify_one();
}

void Worker::Run() {
  {
    std::lock_guard lock(mutex_);
    started_ = true;
  }
  done_.notify_all();
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      for (bool watched = false;;) {
        if (stop_) return;
        if (!jobs_.empty() && (mode_ == Mode::Free || released_ > 0)) break;
        if (mode_ == Mode::Gated && !jobs_.empty() && !watched) {
          // A job waits for its delivery, which a driven run makes within microseconds of the
          // post: watched for a while, it starts the moment it is let, with no wake-up to wait
          // for. Otherwise the worker sleeps until the next post or delivery.
          watched = true;
          lock.unlock();
          WatchFor([this] { return released_.load(std::memory_order_acquire) > 0 || stop_; },
                   std::chrono::microseconds(500));
          lock.lock();
          continue;
        }
        wake_.wait(lock);
        watched = false;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
      if (released_ > 0) --released_;
      running_ = true;
    }
    try {
      job();
    } catch (const std::exception& e) {
      Debug::LogError("Exception on worker " + name_ + ": " + e.what());
    } catch (...) {
      Debug::LogError("Exception on worker " + name_);
    }
    bool settled;
    {
      std::lock_guard lock(mutex_);
      running_ = false;
      finished_.store(finished_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
      if (mode_ == Mode::Gated) gGatedUnfinished.fetch_sub(1);
      // What the deliverers wait for comes true only once the jobs they let run are all done;
      // until then they are left asleep.
      settled = mode_ == Mode::Gated ? released_ == 0 : jobs_.empty();
    }
    if (settled) done_.notify_all();
  }
}

bool Worker::DeliverNext() {
  std::unique_lock lock(mutex_);
  if (mode_ == Mode::Free) {
    bool any = !jobs_.empty() || running_;
    done_.wait(lock, [&] { return stop_ || (jobs_.empty() && !running_); });
    return any;
  }
  // Waiting for the previous delivery keeps "one job per call" even when the job is still on its
  // way; the released job is the one at the front now.
  done_.wait(lock, [&] { return stop_ || (released_ == 0 && !running_); });
  if (stop_ || jobs_.empty()) return false;
  Release(lock, 1);
  return true;
}

void Worker::Release(std::unique_lock<std::mutex>& lock, std::size_t count) {
  const std::size_t target = finished_.load(std::memory_order_relaxed) + count;
  released_ = count;
  // Woken outside the lock, so the worker does not wake only to wait for it.
  lock.unlock();
  wake_.notify_one();
  // An answer takes microseconds: watched for a while, it is seen the moment it is done, without
  // this thread going to sleep and being woken again (each of which costs more than the answer).
  WatchFor([this, target] { return finished_.load(std::memory_order_acquire) >= target; },
           std::chrono::microseconds(200));
  lock.lock();
  done_.wait(lock, [&] { return stop_ || finished_.load(std::memory_order_relaxed) >= target; });
}

std::size_t Worker::DeliverAll() {
  std::unique_lock lock(mutex_);
  if (mode_ == Mode::Free) {
    std::size_t before = finished_.load(std::memory_order_relaxed);
    done_.wait(lock, [&] { return stop_ || (jobs_.empty() && !running_); });
    return finished_.load(std::memory_order_relaxed) - before;
  }
  // Every job waiting now is let run in one go, in order, and the worker is woken once for them;
  // jobs they post are waiting by the time they are done and go in the next round.
  std::size_t n = 0;
  for (;;) {
    done_.wait(lock, [&] { return stop_ || (released_ == 0 && !running_); });
    if (stop_ || jobs_.empty()) return n;
    const std::size_t count = jobs_.size();
    Release(lock, count);
    n += count;
  }
}

std::size_t Worker::Pending() const {
  std::lock_guard lock(mutex_);
  return jobs_.size() + (running_ ? 1 : 0);
}

void Worker::SetDefaultMode(Mode mode) { gDefaultMode.store(mode); }
Worker::Mode Worker::DefaultMode() { return gDefaultMode.load(); }

std::size_t Worker::DeliverAllWorkers() {
  if (gGatedUnfinished.load() == 0) return 0;
  return DeliverWaiting();
}

std::size_t Worker::DeliverWaiting() {
  // Delivering may create or destroy workers (a job that starts another service), so the list is
  // walked again after every delivery until a full pass ran nothing.
  std::size_t total = 0;
  for (;;) {
    if (gGatedUnfinished.load() == 0) return total;
    std::size_t ran = 0;
    // Kept between frames so the per-frame delivery allocates nothing once it has grown.
    thread_local std::vector<Worker*> gated;
    gated.clear();
    {
      std::lock_guard lock(gRegistryMutex);
      for (Worker* w : Registry())
        if (w->mode_ == Mode::Gated) gated.push_back(w);
    }
    for (std::size_t i = 0; i < gated.size(); ++i) {
      Worker* w = gated[i];
      {
        std::lock_guard lock(gRegistryMutex);
        if (std::find(Registry().begin(), Registry().end(), w) == Registry().end()) continue;
      }
      ran += w->DeliverAll();
    }
    total += ran;
    if (ran == 0) return total;
  }
}

}  // namespace engine
