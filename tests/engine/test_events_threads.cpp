// Static events and the main-thread queue under several threads: subscribing, raising and
// posting at the same time. Built with ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/Events.h"
#include "engine/MainThreadQueue.h"
#include "tests/engine/support/Probe.h"

namespace coretest {
namespace {

using engine::AtomicEvent;
using engine::SubscriptionId;

// AtomicEvent ----------------------------------------------------------------------------------

TEST(AtomicEventTest, ConcurrentSubscribersAndRaisersLoseNoUpdate) {
  constexpr int kThreads = 8;
  constexpr int kIterations = 10000;
  // Iterations 0, 1000, up to 9000 keep their subscription; the other 9990 remove it at once.
  constexpr int kKeepEvery = 1000;  // each thread keeps 10 subscriptions
  AtomicEvent<int> event;
  std::atomic<long> calls{0};
  std::atomic<bool> stop{false};
  // A starting gate: each worker waits until all 8 workers and the raiser have reported, 9 in
  // total, so that they overlap instead of running one after another.
  std::atomic<int> ready{0};
  // The owners: threads with an even index drop everything they kept at the end.
  std::vector<int> owners(kThreads);

  std::thread raiser([&] {
    ready++;
    while (!stop.load()) {
      event.Invoke(1);
      (void)event.Count();
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      ready++;
      while (ready.load() < kThreads + 1) std::this_thread::yield();
      for (int i = 0; i < kIterations; ++i) {
        // owners is never written by the threads; the address of owners[t] alone marks whose
        // subscription this is.
        SubscriptionId id = event.Subscribe([&calls](int v) { calls.fetch_add(v); }, &owners[t]);
        if (i % kKeepEvery != 0) event.Unsubscribe(id);
      }
      if (t % 2 == 0) event.UnsubscribeOwner(&owners[t]);
    });
  for (auto& w : workers) w.join();
  // Set after the workers are joined, so the event keeps being raised through all of their
  // subscribing and removing.
  stop = true;
  raiser.join();

  // The four odd-numbered threads keep 10 each, so 40 subscriptions are left.
  const std::size_t remaining = (kThreads / 2) * (kIterations / kKeepEvery);
  EXPECT_EQ(event.Count(), remaining);
  // Reset once the raiser is joined, so the total counts the single invoke below: 40 handlers
  // adding 1 each.
  calls = 0;
  event.Invoke(1);
  EXPECT_EQ(calls.load(), static_cast<long>(remaining));
}

TEST(AtomicEventTest, ConcurrentClearAndSubscribeLeaveAConsistentList) {
  // How many subscriptions outlast the last Clear depends on timing, so the test sets a limit of 4
  // * 2000 = 8000 and then demands that Count and the handlers really called agree.
  AtomicEvent<> event;
  std::atomic<int> live{0};
  std::thread clearer([&] {
    for (int i = 0; i < 2000; ++i) event.Clear();
  });
  std::vector<std::thread> subscribers;
  for (int t = 0; t < 4; ++t)
    subscribers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) event.Subscribe([&live] { live++; });
    });
  clearer.join();
  for (auto& s : subscribers) s.join();
  std::size_t count = event.Count();
  EXPECT_LE(count, 8000u);
  event.Invoke();
  EXPECT_EQ(live.load(), static_cast<int>(count)) << "the count is what is actually called";
}


// The main-thread queue ---------------------------------------------------------------------------

class MainThreadQueueThreadsTest : public EngineTest {};

TEST_F(MainThreadQueueThreadsTest, PostsFromManyThreadsRunOnTheMainThreadInEachPostersOrder) {
  constexpr int kPosters = 6;
  constexpr int kPosts = 2000;
  const std::thread::id mainThread = std::this_thread::get_id();
  // Needs no lock: the outer vector has its full size before the threads start, and the inner ones
  // are filled by the actions, which must all run on the main thread.
  std::vector<std::vector<int>> seen(kPosters);
  std::atomic<int> offThread{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kPosters; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i)
        engine::MainThreadQueue::Post([&, t, i] {
          if (std::this_thread::get_id() != mainThread) offThread++;
          seen[t].push_back(i);
        });
    });
  for (auto& p : posters) p.join();
  // All 6 * 2000 = 12000 actions wait here, as no frame has run; the single frame below must take
  // them all.
  EXPECT_EQ(engine::MainThreadQueue::Pending(), static_cast<std::size_t>(kPosters * kPosts));
  for (auto& s : seen) EXPECT_TRUE(s.empty()) << "nothing runs before the frame";

  Frames(1);
  EXPECT_EQ(engine::MainThreadQueue::Pending(), 0u);
  EXPECT_EQ(offThread.load(), 0);
  std::vector<int> inOrder(kPosts);
  for (int i = 0; i < kPosts; ++i) inOrder[i] = i;
  for (int t = 0; t < kPosters; ++t) EXPECT_EQ(seen[t], inOrder) << "poster " << t;
}

TEST_F(MainThreadQueueThreadsTest, PostingWhileThreadsAlsoPostDuringFramesLosesNothing) {
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  // A plain int is enough, because the posting thread never touches it; the actions that raise it
  // run in Frames on this thread.
  int ran = 0;
  std::thread poster([&] {
    while (!stop.load()) {
      engine::MainThreadQueue::Post([&ran] { ++ran; });
      posted++;
    }
  });
  while (posted.load() < 1000) Frames(1);
  stop = true;
  poster.join();
  // Takes what was posted after the last frame of the loop. With the poster joined, nothing can be
  // added any more and the two totals must match.
  Frames(1);
  EXPECT_EQ(ran, posted.load());
}

TEST_F(MainThreadQueueThreadsTest, AWorkersPostsForADestroyedOwnerAreDropped) {
  engine::GameObject* kept = Make("Kept");
  engine::GameObject* gone = Make("Gone");
  // Tokens are taken on the main thread when the work starts; the worker only copies them.
  std::shared_ptr<const engine::LifeToken> keptToken = kept->lifeToken();
  // The token is held past the object's end, so a later post can still be checked against an owner
  // that no longer exists.
  std::shared_ptr<const engine::LifeToken> goneToken = gone->lifeToken();
  std::vector<std::string> ran;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      engine::MainThreadQueue::Post(keptToken, [&ran, kept] { ran.push_back(kept->name); });
      engine::MainThreadQueue::Post(goneToken, [&ran, gone] { ran.push_back(gone->name); });
    }
  });
  worker.join();
  // Destroy is a request that takes effect at the end of the frame, so the posts already queued
  // still find gone alive and may read its name.
  engine.Destroy(gone);
  Frames(1);  // the queue drains before the end-of-frame destroy
  EXPECT_EQ(ran, (std::vector<std::string>{"Kept", "Gone", "Kept", "Gone", "Kept", "Gone"}));
  ran.clear();

  std::thread late([&] {
    // Captures no pointer to the object, which is destroyed by now; the token alone decides that
    // this action is dropped.
    engine::MainThreadQueue::Post(goneToken, [&ran] { ran.push_back("late for Gone"); });
    engine::MainThreadQueue::Post(keptToken, [&ran] { ran.push_back("late for Kept"); });
    engine::MainThreadQueue::Post([&ran] { ran.push_back("no owner"); });
  });
  late.join();
  Frames(1);
  EXPECT_EQ(ran, (std::vector<std::string>{"late for Kept", "no owner"})) << "in order, the dead owner's skipped";
  // A dropped action leaves the queue as well and does not wait for another frame.
  EXPECT_EQ(engine::MainThreadQueue::Pending(), 0u);
}

}  // namespace
}  // namespace coretest
