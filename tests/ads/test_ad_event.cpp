// The advert manager's static events: subscription order, changes while a raise runs, owners.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ads/AdEvent.h"

namespace {

using tg::AdEvent;

TEST(AdEvent, RaisesSubscribersInOrderWithTheArgument) {
  AdEvent<int> event;
  std::vector<std::string> calls;
  event.Subscribe([&](int v) { calls.push_back("a" + std::to_string(v)); });
  event.Subscribe([&](int v) { calls.push_back("b" + std::to_string(v)); });
  event.Subscribe([&](int v) { calls.push_back("c" + std::to_string(v)); });
  event.Invoke(7);
  EXPECT_EQ(calls, (std::vector<std::string>{"a7", "b7", "c7"}));
  EXPECT_EQ(event.Count(), 3u);
}

TEST(AdEvent, AnEventWithoutSubscribersIsSkipped) {
  AdEvent<> event;
  event.Invoke();
  EXPECT_EQ(event.Count(), 0u);
  event.Clear();
  event.Invoke();
}

TEST(AdEvent, UnsubscribeByIdAndByOwner) {
  AdEvent<> event;
  int owner = 0;
  std::string calls;
  auto a = event.Subscribe([&] { calls += "a"; });
  event.Subscribe([&] { calls += "b"; }, &owner);
  event.Subscribe([&] { calls += "c"; });
  event.Subscribe([&] { calls += "d"; }, &owner);
  event.Unsubscribe(a);
  event.Unsubscribe(a);  // twice: nothing more happens
  event.UnsubscribeOwner(&owner);
  event.Invoke();
  EXPECT_EQ(calls, "c");
  EXPECT_EQ(event.Count(), 1u);
}

// A handler that changes the list changes the next raise, never the one running: the screens
// subscribe and unsubscribe in response to advert events.
TEST(AdEvent, ChangesDuringARaiseApplyToTheNextRaise) {
  AdEvent<> event;
  std::string calls;
  tg::AdSubscriptionId second = 0;
  event.Subscribe([&] {
    calls += "1";
    event.Unsubscribe(second);
    event.Subscribe([&] { calls += "3"; });
  });
  second = event.Subscribe([&] { calls += "2"; });
  event.Invoke();
  EXPECT_EQ(calls, "12");
  calls.clear();
  event.Invoke();
  EXPECT_EQ(calls, "13");  // the first handler has added another "3" for the raise after this
  EXPECT_EQ(event.Count(), 3u);
}

TEST(AdEvent, AThrowingHandlerLeavesTheEventUsable) {
  AdEvent<> event;
  int calls = 0;
  auto thrower = event.Subscribe([] { throw std::runtime_error("handler failed"); });
  EXPECT_THROW(event.Invoke(), std::runtime_error);
  event.Unsubscribe(thrower);
  event.Subscribe([&] { ++calls; });
  event.Invoke();
  EXPECT_EQ(calls, 1);
}

}  // namespace
