// The retry waterfall's schedule: how many retries a slot that never loads makes, from which
// floor, and how long each waits.
#include <gtest/gtest.h>

#include <vector>

#include "ads/AdRetry.h"

namespace {

struct Attempt {
  int floor;
  float delay;
};

// Plays a slot whose every load fails, as the manager does: a failure asks for a retry, the
// retry waits, moves the floor on and loads again.
std::vector<Attempt> FailForever(int floors, int maxRetries, float step, bool reachable = true) {
  std::vector<Attempt> retries;
  int passes = 0, floor = 0;
  while (tg::RetryAllowed(reachable, passes, maxRetries) && retries.size() < 1000) {
    tg::RetryStep s = tg::PlanRetry(passes, floor, floors, step);
    EXPECT_TRUE(s.proceed);
    passes = s.nextPasses;
    floor = s.nextFloor;
    retries.push_back({floor, s.delaySeconds});
  }
  return retries;
}

TEST(AdRetry, RetryNumberJWaitsTheStepTimesItsCompletedPasses) {
  struct Case {
    int floors, maxRetries;
    float step;
  };
  for (Case c : {Case{1, 5, 10}, Case{2, 5, 10}, Case{3, 5, 10}, Case{2, 3, 2.5f}, Case{4, 1, 10}}) {
    SCOPED_TRACE(testing::Message() << c.floors << " floors, " << c.maxRetries << " passes, step " << c.step);
    std::vector<Attempt> retries = FailForever(c.floors, c.maxRetries, c.step);
    ASSERT_EQ(retries.size(), static_cast<std::size_t>(c.maxRetries * c.floors));
    for (std::size_t j = 1; j <= retries.size(); ++j) {
      EXPECT_FLOAT_EQ(retries[j - 1].delay, c.step * static_cast<float>((j - 1) / c.floors)) << "retry " << j;
      // Floors are walked in order and the waterfall wraps to the first after the last.
      EXPECT_EQ(retries[j - 1].floor, static_cast<int>(j % c.floors)) << "retry " << j;
    }
  }
}

TEST(AdRetry, TheDefaultsRetryOneFloorFiveTimesOverAHundredSeconds) {
  std::vector<Attempt> retries = FailForever(1, 5, 10);
  std::vector<float> delays;
  float total = 0;
  for (const Attempt& a : retries) {
    delays.push_back(a.delay);
    total += a.delay;
  }
  EXPECT_EQ(delays, (std::vector<float>{0, 10, 20, 30, 40}));
  EXPECT_FLOAT_EQ(total, 100);
}

TEST(AdRetry, NoRetryWithoutANetworkOrOnceThePassesAreUsedUp) {
  EXPECT_TRUE(FailForever(2, 5, 10, false).empty());
  EXPECT_FALSE(tg::RetryAllowed(true, 5, 5));
  EXPECT_TRUE(tg::RetryAllowed(true, 4, 5));
  EXPECT_TRUE(FailForever(2, 0, 10).empty());
}

// The wanted floor is shared by a format's slots, so it can lie past a shorter group's end; such
// a retry ends the pass instead of reading past the group. An empty group ends a pass each time.
TEST(AdRetry, AFloorPastTheGroupEndsThePass) {
  tg::RetryStep past = tg::PlanRetry(1, 4, 2, 10);
  EXPECT_EQ(past.nextFloor, 0);
  EXPECT_EQ(past.nextPasses, 2);
  EXPECT_EQ(FailForever(0, 5, 10).size(), 5u);
}

}  // namespace
