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

// The host's per-frame delivery looks at a shared count before it takes any lock: posts from
// another thread racing with it are still all delivered, in order, and once every post has been
// delivered the count is back at nothing.
TEST(WorkerThreadsTest, PerFrameDeliveryCatchesEveryPostFromAnotherThread) {
  Worker a("a", Worker::Mode::Gated), b("b", Worker::Mode::Gated);
  constexpr int kJobs = 300;
  std::atomic<int> posted{0};
  std::vector<int> order;  // written by the workers only during a delivery, read here after it
  std::thread poster([&] {
    for (int i = 0; i < kJobs; ++i) {
      Worker& w = i % 2 ? b : a;
      // Every third job hands a follow-up to the other worker, as a service answering in two
      // steps would.
      w.Post([&, i] {
        order.push_back(i);
        if (i % 3 == 0) (i % 2 ? a : b).Post([&order, i] { order.push_back(-i - 1); });
      });
      posted.fetch_add(1);
    }
  });
  std::size_t delivered = 0;
  while (posted.load() < kJobs) delivered += Worker::DeliverAllWorkers();
  poster.join();
  delivered += Worker::DeliverAllWorkers();
  EXPECT_EQ(Worker::DeliverAllWorkers(), 0u);
  EXPECT_EQ(a.Pending() + b.Pending(), 0u);
  // Each worker keeps its own posters' order; the two interleave as the deliveries fell.
  std::vector<int> onA, onB;
  std::size_t followUps = 0;
  for (int v : order) {
    if (v < 0)
      ++followUps;
    else
      (v % 2 ? onB : onA).push_back(v);
  }
  ASSERT_EQ(onA.size() + onB.size(), static_cast<std::size_t>(kJobs));
  for (std::size_t k = 0; k < onA.size(); ++k) EXPECT_EQ(onA[k], static_cast<int>(2 * k));
  for (std::size_t k = 0; k < onB.size(); ++k) EXPECT_EQ(onB[k], static_cast<int>(2 * k + 1));
  EXPECT_EQ(followUps, static_cast<std::size_t>((kJobs + 2) / 3));
  EXPECT_EQ(delivered, order.size());
}

}  // namespace
