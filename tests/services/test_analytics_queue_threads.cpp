// The early-call queue while the service's ready answer arrives on its own thread at an
// unknown moment: every call made on the main thread is delivered exactly once, in the order
// made. Run by the ThreadSanitizer build.
#include <gtest/gtest.h>

#include <string>

#include "ServicesFixture.h"
#include "services/FirebaseAnalyticsManager.h"
#include "services/FirebaseManager.h"

namespace {

using tg::FirebaseAnalyticsManager;
using tg::FirebaseManager;

class AnalyticsQueueThreadsTest : public servicestest::ServicesFixture {};

TEST_F(AnalyticsQueueThreadsTest, ReadyAnswerRacingWithMainThreadCallsLosesAndRepeatsNothing) {
  constexpr int kCalls = 3000;
  for (int round = 0; round < 3; ++round) {
    content::ServiceOptions options;
    options.gatedWorkers = false;  // the service answers whenever its thread gets there
    Launch(options);
    int made = 0;
    // Calls go on while the answer arrives and the queue drains, frame after frame.
    while (made < kCalls) {
      for (int i = 0; i < 100; ++i) FirebaseAnalyticsManager::LogEvent("seq", "n", made++);
      Frames(1);
    }
    // On a slow machine the answer may still be on its way: run frames until it is in.
    for (int i = 0; i < 1000000 && !FirebaseManager::CanSendNow(); ++i) Frames(1);
    ASSERT_TRUE(FirebaseManager::CanSendNow());
    std::vector<std::string> seq = Records("\"name\":\"seq\"");
    ASSERT_EQ(seq.size(), static_cast<std::size_t>(kCalls)) << "round " << round;
    for (int i = 0; i < kCalls; ++i)
      ASSERT_EQ(seq[i], "{\"kind\":\"event\",\"name\":\"seq\",\"params\":{\"n\":" + std::to_string(i) + "}}");
  }
}

}  // namespace
