#pragma once
// A worker thread for the SDK stand-ins: a component hands it a job (a service's answer) and the
// job runs on the worker's own thread, as a real SDK's callback would. What a job may do there is
// the caller's thread rule: set an atomic flag, post to the main-thread queue.
//
// Two modes:
//   Free   jobs run as soon as the thread gets to them (a player's launch);
//   Gated  jobs wait until someone delivers them: DeliverNext() lets the oldest waiting job run on
//          the worker thread and returns once it has finished. Tests and the automation driver
//          use it, so every answer arrives at a point they choose, still from another thread,
//          and nobody sleeps. The host delivers all waiting answers once per frame with
//          Worker::DeliverAllWorkers().
// New workers take the process-wide default mode (SetDefaultMode), so the services a launch
// creates follow the host's choice without knowing about it.
//
// Destroying a worker drops the jobs that have not run and joins the thread; a job that is
// running finishes first.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace engine {

class Worker {
 public:
  enum class Mode { Free, Gated };

  explicit Worker(std::string name);
  Worker(std::string name, Mode mode);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  /// Queues a job for the worker thread; safe from any thread, including the worker's own.
  void Post(std::function<void()> job);

  /// Gated mode: runs the oldest waiting job on the worker thread and waits for it. False when
  /// no job is waiting. In free mode it waits until the queue is empty and returns whether
  /// anything was waiting.
  bool DeliverNext();
  /// Delivers waiting jobs, in order, until none is left (jobs posted by those jobs included);
  /// returns how many ran.
  std::size_t DeliverAll();
  /// Jobs posted and not yet finished.
  std::size_t Pending() const;

  Mode mode() const { return mode_; }
  const std::string& name() const { return name_; }
  /// True on this worker's thread.
  bool OnWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  static void SetDefaultMode(Mode mode);
  static Mode DefaultMode();
  /// Delivers every waiting job of every gated worker alive in the process; returns how many
  /// ran. The host calls it once per frame before the frame runs. When no gated worker has a job
  /// waiting or running it returns at once, without locking or waking any worker.
  static std::size_t DeliverAllWorkers();

 private:
  void Run();
  /// DeliverAllWorkers once some gated job is unfinished; out of line, so that the per-frame
  /// call with nothing to deliver is a load and a compare.
  [[gnu::noinline]] static std::size_t DeliverWaiting();
  /// Gated: lets the `count` jobs at the front run and waits until they have finished (or the
  /// worker stops). Called with the lock held and no job released.
  void Release(std::unique_lock<std::mutex>& lock, std::size_t count);

  const std::string name_;
  const Mode mode_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // the worker: a job may run, or stop
  std::condition_variable done_;  // the deliverer: a job finished
  std::deque<std::function<void()>> jobs_;
  std::atomic<std::size_t> released_{0};  // gated: jobs at the front that may run
  bool running_ = false;      // a job is running now
  std::atomic<std::size_t> finished_{0};  // written under the lock, watched without it
  std::atomic<bool> stop_{false};  // written under the lock; a watching worker reads both without
  bool started_ = false;  // the thread has entered its loop
  std::thread thread_;
};

}  // namespace engine
