// Analytics start-up: the early-call queue, the dependency check, the persistent id, messaging
// and crash reports from an earlier run.
#include <gtest/gtest.h>

#include <fstream>

#include "ServicesFixture.h"
#include "engine/persist/Preferences.h"
#include "sdk/analytics/CrashReporter.h"
#include "services/FirebaseAnalyticsManager.h"
#include "services/FirebaseManager.h"

namespace {

using tg::FirebaseAnalyticsManager;
using tg::FirebaseManager;

// These tests step start-up by hand: the first frame after a launch brings the service's answer,
// and the next one drains the calls that were queued until then. What the sink holds therefore
// depends on how many frames have run. Tests that launch twice use the same data directory, which
// is how the stored id and a crash report pass from one run to the next.
class AnalyticsQueueTest : public servicestest::ServicesFixture {};

TEST_F(AnalyticsQueueTest, EarlyCallsAreDeliveredInOrderAfterReadyAndLaterOnesFollowThem) {
  Launch();
  ASSERT_FALSE(FirebaseManager::IsInitialised());
  FirebaseAnalyticsManager::LogEvent("App Store", "Store Name", "Google Play");
  FirebaseAnalyticsManager::LogEvent("second", "n", 2);
  EXPECT_TRUE(Records("google_play").empty());

  Frames(1);  // the service answers: ready, the drain waits one frame
  ASSERT_TRUE(FirebaseManager::IsInitialised());
  // Made after ready but before the drain: must not overtake the queued calls.
  FirebaseAnalyticsManager::LogEvent("third", "n", 3);
  EXPECT_TRUE(Records("\"name\":\"third\"").empty());

  Frames(1);
  FirebaseAnalyticsManager::LogEvent("fourth", "n", 4);
  std::vector<std::string> events;
  // User properties and the user id reach the same sink, so only events are picked out before
  // counting.
  for (const std::string& r : Records("\"kind\":\"event\"")) events.push_back(r);
  // Two events come from the launch itself, app_open and an app_store event; the other four are
  // the calls made in this test.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_NE(events[0].find("app_open"), std::string::npos);
  // Both app_store events have the same name and are told apart by their parameter: the launch
  // sends name with googleplay, the test sends store_name with google_play.
  EXPECT_NE(events[1].find("\"name\":\"app_store\",\"params\":{\"name\":\"googleplay\"}"), std::string::npos);
  EXPECT_NE(events[2].find("{\"kind\":\"event\",\"name\":\"app_store\",\"params\":{\"store_name\":\"google_play\"}}"),
            std::string::npos);
  EXPECT_NE(events[3].find("second"), std::string::npos);
  EXPECT_NE(events[4].find("third"), std::string::npos);
  EXPECT_NE(events[5].find("fourth"), std::string::npos);
  EXPECT_EQ(FirebaseManager::QueuedFunctions(), 0u);
}

TEST_F(AnalyticsQueueTest, FailedDependencyCheckKeepsAnalyticsSilentButEndsStartUp) {
  int done = 0, ready = 0;
  // The status is set in the prepare hook, before scene 0 loads, so that it is in place when the
  // dependency check runs.
  Launch({}, [] { Sink().SetDependencyStatus(sdk::DependencyStatus::UnavailableUpdaterequired); });
  FirebaseManager::OnFirebaseInitialisationDone.Subscribe([&] { ++done; });
  FirebaseManager::OnFirebaseInitialised.Subscribe([&] { ++ready; });
  Frames(5);
  // The done event fires whether the check passes or fails, so code waiting for start-up to end is
  // released; the initialised event needs a pass.
  EXPECT_EQ(done, 1);
  EXPECT_EQ(ready, 0);
  EXPECT_FALSE(FirebaseManager::IsInitialised());
  EXPECT_TRUE(engine::DeviceLog().Contains("Could not resolve all firebase dependencies: UnavailableUpdaterequired"));
  FirebaseAnalyticsManager::LogEvent("later", "n", 1);
  Frames(3);
  EXPECT_TRUE(Sink().records().empty());
  EXPECT_EQ(FirebaseManager::QueuedFunctions(), 3u);  // app_store event, property, and this one
}

TEST_F(AnalyticsQueueTest, StartUpEventsComeInTheirOrder) {
  std::vector<std::string> order;
  Launch();
  FirebaseManager::OnFirebaseInitialised.Subscribe([&] { order.push_back("initialised"); });
  FirebaseManager::OnFirebaseInitialisationDone.Subscribe([&] { order.push_back("done"); });
  Frames(3);
  EXPECT_EQ(order, std::vector<std::string>({"initialised", "done"}));
  EXPECT_TRUE(engine::DeviceLog().Contains("Firebase initialised successfully! Instance id: "));
}

TEST_F(AnalyticsQueueTest, TheAnonymousIdIsKeptAcrossRuns) {
  Launch();
  std::string first = FirebaseManager::instance->persistantUserId();
  EXPECT_TRUE(FirebaseManager::instance->isFirstSession());
  EXPECT_EQ(first.size(), 36u);
  // A UUID in text form has 36 characters in groups of 8-4-4-4-12. Index 14 is the first character
  // of the third group, the version digit, and 4 means a random UUID.
  EXPECT_EQ(first[14], '4');
  Frames(3);
  EXPECT_EQ(Records("{\"kind\":\"user_id\",\"value\":\"" + first + "\"}").size(), 1u);

  // Launching again destroys the first app but keeps the fixture's directory, so the id must be
  // read back from disk.
  Launch();  // same data directory
  EXPECT_FALSE(FirebaseManager::instance->isFirstSession());
  EXPECT_EQ(FirebaseManager::instance->persistantUserId(), first);
  EXPECT_EQ(engine::Preferences::GetInt("firebase_messaging_state_main"), 1);
}

TEST_F(AnalyticsQueueTest, MessagingTokensAndMessagesBecomeEventsOnTheMainThread) {
  Launch();
  Frames(3);
  Sink().SimulateToken("Token.ABC");
  Sink().SimulateMessage("Sender 1");
  // The simulated token and message become events when frames run. Their text is normalised on the
  // way, "Token.ABC" to token_abc and "Sender 1" to sender_1, while the device log keeps the
  // original spelling.
  Frames(2);
  EXPECT_EQ(Records("{\"kind\":\"event\",\"name\":\"messaging_token\",\"params\":{\"error\":\"token_abc\"}}").size(), 1u);
  EXPECT_EQ(Records("\"name\":\"messaging_message\",\"params\":{\"error\":\"sender_1\"}").size(), 1u);
  EXPECT_TRUE(engine::DeviceLog().Contains("Received messaging token!"));
  EXPECT_TRUE(engine::DeviceLog().Contains("Received message from Sender 1"));
}

TEST_F(AnalyticsQueueTest, CrashLinesAndAnEarlierRunsCrashReportReachTheSink) {
  {
    // Written before the launch, as if left by an earlier run. The inner braces close the stream,
    // so the whole text is on disk before the app looks for it.
    std::ofstream report(sdk::CrashReporter::ReportFile(dataDir()));
    report << "=== crash report ===\nsignal: 11 (SIGSEGV)\nbacktrace:\nframe one\n=== end of crash report ===\n";
  }
  Launch();
  FirebaseAnalyticsManager::LogError("House ads: feed \"1\" failed");
  Frames(3);
  EXPECT_EQ(Records("\"kind\":\"crash_report\"").size(), 1u);
  EXPECT_EQ(Records("signal: 11 (SIGSEGV)").size(), 1u);
  // The quotes in the message must be escaped in the JSON record, and the C++ literal escapes them
  // once more.
  EXPECT_EQ(Records("{\"kind\":\"crash_log\",\"text\":\"House ads: feed \\\"1\\\" failed\"}").size(), 1u);
  // The file is gone once the report is delivered, which is why the second launch has nothing to
  // send.
  EXPECT_FALSE(std::filesystem::exists(sdk::CrashReporter::ReportFile(dataDir())));

  Launch();  // delivered once only
  Frames(3);
  EXPECT_TRUE(Records("crash_report").empty());
}

TEST_F(AnalyticsQueueTest, EveryDeliveredRecordIsInTheFileAtOnce) {
  Launch();
  Frames(3);
  FirebaseAnalyticsManager::SetUserProperty("Zelvo Games Installed", "3");
  // The file is read while the app is still running, so a record held in a buffer until shutdown
  // would be missing here. It holds one record a line, in the same order as the sink's list.
  std::ifstream in(Sink().file());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, Sink().records());
  EXPECT_EQ(lines.back(), "{\"kind\":\"user_property\",\"name\":\"zelvo_games_installed\",\"value\":\"3\"}");
}

}  // namespace
