// The worker under real concurrency: free-running jobs posted from several threads, and gated
// deliveries racing with posts. Run by the ThreadSanitizer build.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/MainThreadQueue.h"
#include "engine/Worker.h"

namespace {

using engine::Worker;

TEST(WorkerThreadsTest, FreeJobsFromManyThreadsAllRunInEachPostersOrder) {
  constexpr int kThreads = 4, kJobs = 500;
  std::mutex m;
  std::vector<std::vector<int>> seen(kThreads);
  {
    Worker worker("free", Worker::Mode::Free);
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
      posters.emplace_back([&, t] {
        for (int i = 0; i < kJobs; ++i)
          worker.Post([&, t, i] {
            std::lock_guard lock(m);
            seen[t].push_back(i);
          });
      });
    for (auto& p : posters) p.join();
    worker.DeliverAll();  // free mode: waits until the queue is empty
  }
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kJobs));
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(seen[t][i], i);
  }
}

TEST(WorkerThreadsTest, GatedAnswersPostedToTheMainThreadQueueArriveInOrder) {
  engine::MainThreadQueue::Clear();
  Worker worker("gated", Worker::Mode::Gated);
  std::atomic<bool> stop{false};
  std::vector<int> order;  // main thread only
  std::thread poster([&] {
    for (int i = 0; i < 200; ++i) worker.Post([&order, i] { engine::MainThreadQueue::Post([&order, i] { order.push_back(i); }); });
    stop = true;
  });
  while (!stop || worker.Pending() > 0) {
    worker.DeliverAll();
    engine::MainThreadQueue::Drain();
  }
  poster.join();
  worker.DeliverAll();
  engine::MainThreadQueue::Drain();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
