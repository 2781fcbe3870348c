// The worker primitive's gated mode: answers arrive only when the test delivers them, one at a
// time, in order, on the worker's own thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/Worker.h"

namespace {

using engine::Worker;

TEST(WorkerTest, GatedJobsWaitUntilDeliveredOneAtATimeInOrder) {
  Worker worker("test", Worker::Mode::Gated);
  std::vector<int> ran;  // written by the worker, read here only after a delivery returned
  for (int i = 0; i < 3; ++i) worker.Post([&ran, i] { ran.push_back(i); });
  EXPECT_EQ(worker.Pending(), 3u);
  EXPECT_TRUE(ran.empty());
  ASSERT_TRUE(worker.DeliverNext());
  EXPECT_EQ(ran, std::vector<int>({0}));
  EXPECT_EQ(worker.Pending(), 2u);
  EXPECT_EQ(worker.DeliverAll(), 2u);
  EXPECT_EQ(ran, std::vector<int>({0, 1, 2}));
  EXPECT_FALSE(worker.DeliverNext());
}

TEST(WorkerTest, JobsRunOnTheWorkersOwnThread) {
  Worker worker("test", Worker::Mode::Gated);
  std::thread::id where;
  bool onWorker = false;
  worker.Post([&] {
    where = std::this_thread::get_id();
    onWorker = worker.OnWorkerThread();
  });
  worker.DeliverNext();
  EXPECT_NE(where, std::this_thread::get_id());
  EXPECT_TRUE(onWorker);
  EXPECT_FALSE(worker.OnWorkerThread());
}

TEST(WorkerTest, AJobMayPostAFollowUpThatWaitsForItsOwnDelivery) {
  Worker worker("test", Worker::Mode::Gated);
  std::vector<std::string> ran;
  worker.Post([&] {
    ran.push_back("check");
    worker.Post([&] { ran.push_back("id"); });
  });
  worker.DeliverNext();
  EXPECT_EQ(ran, std::vector<std::string>({"check"}));
  EXPECT_EQ(worker.Pending(), 1u);
  worker.DeliverNext();
  EXPECT_EQ(ran, std::vector<std::string>({"check", "id"}));
}

TEST(WorkerTest, DeliverAllRunsTheWaitingJobsBeforeTheFollowUpsTheyPost) {
  Worker worker("test", Worker::Mode::Gated);
  std::vector<std::string> ran;
  for (std::string name : {"a", "b"})
    worker.Post([&, name] {
      ran.push_back(name);
      worker.Post([&, name] { ran.push_back(name + "2"); });
    });
  EXPECT_EQ(worker.DeliverAll(), 4u);
  EXPECT_EQ(ran, std::vector<std::string>({"a", "b", "a2", "b2"}));
  EXPECT_EQ(worker.Pending(), 0u);
}

TEST(WorkerTest, DeliverAllWorkersReachesEveryGatedWorker) {
  Worker a("a", Worker::Mode::Gated), b("b", Worker::Mode::Gated);
  int ranA = 0, ranB = 0;
  a.Post([&] { ++ranA; });
  b.Post([&] { ++ranB; });
  b.Post([&] { ++ranB; });
  EXPECT_EQ(Worker::DeliverAllWorkers(), 3u);
  EXPECT_EQ(ranA, 1);
  EXPECT_EQ(ranB, 2);
}

TEST(WorkerTest, NewWorkersTakeTheDefaultMode) {
  Worker::Mode before = Worker::DefaultMode();
  Worker::SetDefaultMode(Worker::Mode::Gated);
  {
    Worker w("gated");
    EXPECT_EQ(w.mode(), Worker::Mode::Gated);
  }
  Worker::SetDefaultMode(Worker::Mode::Free);
  {
    Worker w("free");
    EXPECT_EQ(w.mode(), Worker::Mode::Free);
  }
  Worker::SetDefaultMode(before);
}

TEST(WorkerTest, DestroyingAWorkerDropsJobsThatNeverRan) {
  int ran = 0;
  {
    Worker worker("test", Worker::Mode::Gated);
    worker.Post([&] { ++ran; });
  }
  EXPECT_EQ(ran, 0);
}

TEST(WorkerTest, AThrowingJobIsLoggedAndTheWorkerGoesOn) {
  Worker worker("test", Worker::Mode::Gated);
  int ran = 0;
  worker.Post([] { throw std::runtime_error("boom"); });
  worker.Post([&] { ++ran; });
  EXPECT_EQ(worker.DeliverAll(), 2u);
  EXPECT_EQ(ran, 1);
}


// The per-frame delivery skips the hand-over when nothing is due; what it counts as due must
// follow every way a job comes and goes, or a later answer would be skipped.
TEST(WorkerTest, DeliverAllWorkersStillFindsJobsAfterDroppedAndDeliveredOnes) {
  EXPECT_EQ(Worker::DeliverAllWorkers(), 0u);
  {
    Worker dropped("dropped", Worker::Mode::Gated);
    for (int i = 0; i < 3; ++i) dropped.Post([] {});
    ASSERT_TRUE(dropped.DeliverNext());  // one ran, two are dropped with the worker
  }
  Worker freeRunning("free", Worker::Mode::Free);
  freeRunning.Post([] {});
  freeRunning.DeliverAll();
  Worker a("a", Worker::Mode::Gated), b("b", Worker::Mode::Gated);
  std::vector<std::string> ran;  // written by the workers one at a time, read after delivery
  a.Post([&] {
    ran.push_back("a");
    b.Post([&] { ran.push_back("b, posted by a"); });
  });
  EXPECT_EQ(Worker::DeliverAllWorkers(), 2u);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b, posted by a"}));
  EXPECT_EQ(Worker::DeliverAllWorkers(), 0u);
  b.Post([&] { ran.push_back("b again"); });
  EXPECT_EQ(Worker::DeliverAllWorkers(), 1u);
  EXPECT_EQ(ran.back(), "b again");
}

}  // namespace
