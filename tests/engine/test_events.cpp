// Static events (main-thread and lock-free) and the main-thread queue; their threaded tests are in
// test_events_threads.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/Events.h"
#include "engine/MainThreadQueue.h"
#include "tests/engine/support/Probe.h"

namespace coretest {
namespace {

using engine::AtomicEvent;
using engine::StaticEvent;
using engine::SubscriptionId;
using Calls = std::vector<std::string>;

// Behaviour shared by both event kinds ------------------------------------------------------------

template <class E>
class EventTest : public ::testing::Test {};
using EventKinds = ::testing::Types<StaticEvent<int>, AtomicEvent<int>>;
// Labels the typed tests by event kind in the test output. Whatever is not StaticEvent<int> is
// called Atomic, so a third entry in EventKinds needs a branch here.
class EventKindNames {
 public:
  template <class T> static std::string GetName(int) {
    return std::is_same_v<T, StaticEvent<int>> ? "Static" : "Atomic";
  }
};
TYPED_TEST_SUITE(EventTest, EventKinds, EventKindNames);

TYPED_TEST(EventTest, CallsSubscribersInSubscriptionOrderWithTheArguments) {
  TypeParam event;
  Calls calls;
  // The handlers copy name because the loop variable is gone when Invoke runs; the literal it
  // points to lives on.
  for (const char* name : {"a", "b", "c"})
    event.Subscribe([&calls, name](int v) { calls.push_back(name + std::to_string(v)); });
  EXPECT_EQ(event.Count(), 3u);
  event.Invoke(7);
  event.Invoke(8);
  EXPECT_EQ(calls, (Calls{"a7", "b7", "c7", "a8", "b8", "c8"}));
}

TYPED_TEST(EventTest, UnsubscribeRemovesOneSubscription) {
  TypeParam event;
  Calls calls;
  // Makes handlers that do the same but are separate objects, so the test can show that removal
  // goes by id and not by what a handler does.
  auto handler = [&calls](const char* name) { return [&calls, name](int) { calls.push_back(name); }; };
  SubscriptionId a = event.Subscribe(handler("a"));
  SubscriptionId b = event.Subscribe(handler("b"));
  SubscriptionId again = event.Subscribe(handler("a"));  // the same handler twice counts twice
  // Ids must differ from 0, so a variable that starts at 0 does not name a real subscription.
  EXPECT_NE(a, 0u);
  EXPECT_EQ((std::set<SubscriptionId>{a, b, again}).size(), 3u);
  event.Unsubscribe(a);
  // A second removal with a used id has to do nothing; in particular it must not take the other
  // "a" subscription instead.
  event.Unsubscribe(a);
  event.Unsubscribe(123456789);  // never handed out
  event.Invoke(0);
  EXPECT_EQ(calls, (Calls{"b", "a"}));
  EXPECT_EQ(event.Count(), 2u);
  event.Unsubscribe(b);
  event.Unsubscribe(again);
  EXPECT_EQ(event.Count(), 0u);
  event.Invoke(0);
  EXPECT_EQ(calls.size(), 2u);
}

TYPED_TEST(EventTest, UnsubscribeOwnerRemovesAllOfThatOwnersOnly) {
  TypeParam event;
  Calls calls;
  // Both owners hold 0: they are told apart by address, and their values play no part.
  int ownerA = 0, ownerB = 0;
  event.Subscribe([&](int) { calls.push_back("a1"); }, &ownerA);
  event.Subscribe([&](int) { calls.push_back("b1"); }, &ownerB);
  event.Subscribe([&](int) { calls.push_back("none"); });
  event.Subscribe([&](int) { calls.push_back("a2"); }, &ownerA);
  event.UnsubscribeOwner(&ownerA);
  event.Invoke(0);
  EXPECT_EQ(calls, (Calls{"b1", "none"}));
  // A subscription made without an owner counts as owned by null, so this call removes all of
  // those together.
  event.UnsubscribeOwner(nullptr);  // the ownerless ones
  calls.clear();
  event.Invoke(0);
  EXPECT_EQ(calls, Calls{"b1"});
}

TYPED_TEST(EventTest, ClearRemovesEverything) {
  TypeParam event;
  int calls = 0;
  event.Subscribe([&](int) { ++calls; });
  event.Subscribe([&](int) { ++calls; });
  event.Clear();
  event.Invoke(0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(event.Count(), 0u);
}

TYPED_TEST(EventTest, SubscriberAddedDuringInvokeIsCalledFromTheNextInvoke) {
  TypeParam event;
  Calls calls;
  bool added = false;
  event.Subscribe([&](int v) {
    calls.push_back("first" + std::to_string(v));
    // exchange returns the old value, so the late handler is subscribed in the first invoke alone.
    // Without the guard each invoke would add another one and the expected list would grow.
    if (!std::exchange(added, true)) event.Subscribe([&](int w) { calls.push_back("late" + std::to_string(w)); });
  });
  event.Invoke(1);
  event.Invoke(2);
  EXPECT_EQ(calls, (Calls{"first1", "first2", "late2"}));
}

TYPED_TEST(EventTest, HandlerMayRaiseTheEventAgain) {
  TypeParam event;
  Calls calls;
  event.Subscribe([&](int v) {
    calls.push_back("a" + std::to_string(v));
    // The nested invoke runs through all subscribers before the outer one goes on. From 2 the
    // first handler descends to a0, then b runs for 0, 1 and 2 as the calls return. The falling
    // value ends the recursion.
    if (v > 0) event.Invoke(v - 1);
  });
  event.Subscribe([&](int v) { calls.push_back("b" + std::to_string(v)); });
  event.Invoke(2);
  EXPECT_EQ(calls, (Calls{"a2", "a1", "a0", "b0", "b1", "b2"}));
}

// StaticEvent: removals during an invoke take effect at once ------------------------------------

struct RemovalCase {
  const char* name;
  // Subscribers a, b, c, d; b acts on the ids while the event runs.
  std::function<void(StaticEvent<>&, const std::vector<SubscriptionId>&, const int* owners)> act;
  Calls expected;  // who ran in that invoke
};
// googletest finds this by its name and prints the case as text; without it, it would dump the
// bytes of the struct.
void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }

class StaticEventRemovalTest : public ::testing::TestWithParam<RemovalCase> {};

// Runs one invoke over a, b, c and d, with a and d under owners[0], c under owners[1] and b
// without an owner. b carries out the case's action in the middle, so the expected list shows
// which of the later handlers still ran.
TEST_P(StaticEventRemovalTest, RemovedHandlerThatHasNotRunIsNotCalled) {
  StaticEvent<> event;
  Calls calls;
  std::vector<SubscriptionId> ids;
  const int owners[2] = {0, 0};
  bool acted = false;
  ids.push_back(event.Subscribe([&] { calls.push_back("a"); }, &owners[0]));
  // ids is captured by reference and complete before Invoke starts, so the action may use ids[2]
  // and ids[3] although they are added after b.
  ids.push_back(event.Subscribe([&] {
    calls.push_back("b");
    if (!std::exchange(acted, true)) GetParam().act(event, ids, owners);
  }));
  ids.push_back(event.Subscribe([&] { calls.push_back("c"); }, &owners[1]));
  ids.push_back(event.Subscribe([&] { calls.push_back("d"); }, &owners[0]));
  event.Invoke();
  EXPECT_EQ(calls, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Removals, StaticEventRemovalTest,
    ::testing::Values(
        RemovalCase{"Later", [](auto& e, auto& ids, auto) { e.Unsubscribe(ids[2]); }, {"a", "b", "d"}},
        RemovalCase{"Earlier", [](auto& e, auto& ids, auto) { e.Unsubscribe(ids[0]); }, {"a", "b", "c", "d"}},
        RemovalCase{"Itself", [](auto& e, auto& ids, auto) { e.Unsubscribe(ids[1]); }, {"a", "b", "c", "d"}},
        RemovalCase{"LaterOwner", [](auto& e, auto&, const int* owners) { e.UnsubscribeOwner(&owners[1]); },
                    {"a", "b", "d"}},
        RemovalCase{"OwnerOfEarlierAndLater", [](auto& e, auto&, const int* owners) { e.UnsubscribeOwner(&owners[0]); },
                    {"a", "b", "c"}},
        RemovalCase{"All", [](auto& e, auto&, auto) { e.Clear(); }, {"a", "b"}},
        RemovalCase{"RemovedAndResubscribed",
                    [](auto& e, auto& ids, auto) {
                      // Removing d and subscribing at once tests that the newcomer does not run in
                      // d's stead: the running invoke ends after c.
                      e.Unsubscribe(ids[3]);
                      e.Subscribe([] { FAIL() << "a new subscription is not called by the running invoke"; });
                    },
                    {"a", "b", "c"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StaticEventTest, ThrowingHandlerPropagatesToTheRaiser) {
  StaticEvent<> event;
  int after = 0;
  event.Subscribe([] { throw std::runtime_error("handler"); });
  event.Subscribe([&] { ++after; });
  // The exception leaves Invoke at the first handler, so the second is not reached, yet both
  // subscriptions remain for later invokes.
  EXPECT_THROW(event.Invoke(), std::runtime_error);
  EXPECT_EQ(after, 0);
  EXPECT_EQ(event.Count(), 2u);
}

// AtomicEvent: snapshots and concurrency --------------------------------------------------------

TEST(AtomicEventTest, InvokeCallsTheSnapshotTakenWhenItWasRaised) {
  AtomicEvent<> event;
  Calls calls;
  // Declared ahead of the first handler, which captures it by reference and so sees the id
  // assigned after its own subscription.
  SubscriptionId later = 0;
  event.Subscribe([&] {
    calls.push_back("a");
    event.Unsubscribe(later);
  });
  later = event.Subscribe([&] { calls.push_back("b"); });
  // Here, unlike StaticEvent, b still runs although a has just removed it, as it is in the
  // snapshot. The second invoke takes a new snapshot without b, and the repeated Unsubscribe
  // changes nothing.
  event.Invoke();
  event.Invoke();
  EXPECT_EQ(calls, (Calls{"a", "b", "a"}));
}

// The main-thread queue ---------------------------------------------------------------------------

class MainThreadQueueTest : public EngineTest {};

TEST_F(MainThreadQueueTest, DrainsInTheInputPhaseBeforeTheFramesCallbacks) {
  AddProbe(*Make("A"));
  // This frame gets the probe's start-up entries out of the way; TakeJournal drops them, so the
  // journal below holds a single ordinary frame.
  Frames(1);
  TakeJournal();
  engine::MainThreadQueue::Post([] { Journal().push_back("posted"); });
  Frames(1);
  EXPECT_EQ(TakeJournal(), (Calls{"posted", "A.FixedUpdate", "A.Update", "A.LateUpdate"}));
}

TEST_F(MainThreadQueueTest, ActionPostedWhileDrainingRunsNextFrame) {
  Calls calls;
  engine::MainThreadQueue::Post([&] {
    calls.push_back("first");
    engine::MainThreadQueue::Post([&] { calls.push_back("posted by first"); });
  });
  engine::MainThreadQueue::Post([&] { calls.push_back("second"); });
  Frames(1);
  EXPECT_EQ(calls, (Calls{"first", "second"}));
  // A drain stops at what was queued when it began. Otherwise an action that posts itself again
  // would keep the frame from ending.
  EXPECT_EQ(engine::MainThreadQueue::Pending(), 1u);
  Frames(1);
  EXPECT_EQ(calls, (Calls{"first", "second", "posted by first"}));
}

TEST_F(MainThreadQueueTest, ThrowingActionIsLoggedAndTheOthersRun) {
  Calls calls;
  LogMark log;
  engine::MainThreadQueue::Post([&] { calls.push_back("before"); });
  engine::MainThreadQueue::Post([] { throw std::runtime_error("action broke"); });
  // An int is no std::exception, so the drain must catch other thrown types as well. Both throws
  // count as logged errors, and neither may stop the action behind them.
  engine::MainThreadQueue::Post([] { throw 42; });
  engine::MainThreadQueue::Post([&] { calls.push_back("after"); });
  Frames(1);
  EXPECT_EQ(calls, (Calls{"before", "after"}));
  EXPECT_TRUE(log.Has("action broke")) << log.Text();
  EXPECT_EQ(log.Errors(), 2u) << log.Text();
}

TEST_F(MainThreadQueueTest, ClearDropsWhatIsPending) {
  bool ran = false;
  engine::MainThreadQueue::Post([&] { ran = true; });
  engine::MainThreadQueue::Clear();
  Frames(1);
  EXPECT_FALSE(ran);
  // The queue still takes posts after a clear, and runs them in the next frame.
  engine::MainThreadQueue::Post([&] { ran = true; });
  Frames(1);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace coretest
