// The host loop while web requests are in flight: each frame lasts at least its step of
// wall-clock time, so a download gets the real seconds a script waits; the driver's `network`.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>

#include "app/App.h"
#include "app/Driver.h"
#include "engine/Application.h"
#include "engine/net/WebRequest.h"
#include "engine/persist/TempDirectory.h"
#include "tests/support/HttpsTestServer.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

// Runs an App against a local HTTPS server and measures two things: how much real time its frames
// take, and whether a request's callback has filled an optional yet. The fixture trusts the
// server's certificate before it builds the app; tests then send requests through web() and
// advance the app by frames or by a driver script. The certificate and the network reachability
// are static settings that outlast the app, so the destructor puts both back.
class WebPacingTest : public ::testing::Test {
 protected:
  WebPacingTest() {
    std::string error;
    EXPECT_TRUE(engine::WebRequests::SetExtraCaFile(server_.caFile(), error)) << error;
    LaunchOptions options;
    options.dataDir = data_.path();
    app_.emplace(options);
  }
  ~WebPacingTest() override {
    // The app goes first, while the server and the data directory, destroyed after this body,
    // still exist.
    app_.reset();
    std::string error;
    engine::WebRequests::SetExtraCaFile({}, error);
    engine::Application::SetInternetReachability(engine::NetworkReachability::ViaLocalArea);
  }
  engine::WebRequests& web() { return *engine::WebRequests::Of(app_->engine()); }

  testsupport::HttpsTestServer server_;
  engine::persist::TempDirectory data_{"web-pacing"};
  std::optional<App> app_;
};

TEST_F(WebPacingTest, FramesLastTheirStepWhileARequestIsInFlight) {
  // The delay is chosen between two times: six frames of 0.05 s take 0.3 s, so the answer at 0.4 s
  // is not in yet, and the one-second wait that follows is ample for the rest.
  server_.ServeSlowly("/feed.json", 0.4, "{}");
  std::optional<engine::WebResponse> got;
  engine::WebRequest request =
      web().GetText(server_.Url("/feed.json"), [&](const engine::WebResponse& r) { got = r; });
  app_->SetStep(0.05);
  auto start = Clock::now();
  app_->RunFrames(6);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300)) << "six frames of 50 ms while in flight";
  EXPECT_FALSE(got) << "the server is still waiting";

  // A script's wait of one second is a real second for the download.
  std::ostringstream out;
  ScriptDriver driver(*app_, out);
  std::istringstream script("wait 1\n");
  EXPECT_EQ(driver.Run(script), 0) << out.str();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->ok()) << got->error;
  EXPECT_EQ(got->text, "{}");
}

TEST_F(WebPacingTest, NetworkOffMakesRequestsFailAndReadsAsNotReachable) {
  // The path is served, so the failure below can only come from the network being off, and the
  // request count of 0 confirms that nothing reached the server.
  server_.ServeText("/feed.json", "{}");
  std::ostringstream out;
  ScriptDriver driver(*app_, out);
  std::istringstream script(
      "network off\n"
      "expect field Application.internetReachability NotReachable\n");
  EXPECT_EQ(driver.Run(script), 0) << out.str();
  std::optional<engine::WebResponse> got;
  engine::WebRequest request =
      web().GetText(server_.Url("/feed.json"), [&](const engine::WebResponse& r) { got = r; });
  app_->Frame();
  ASSERT_TRUE(got) << "delivered in the next frame";
  EXPECT_EQ(got->result, engine::WebResult::ConnectionError);
  EXPECT_EQ(server_.requestCount(), 0);

  std::istringstream bad("network maybe\n");
  std::ostringstream out2;
  ScriptDriver driver2(*app_, out2);
  EXPECT_EQ(driver2.Run(bad), 1);
  EXPECT_NE(out2.str().find("FAIL 1: network maybe"), std::string::npos) << out2.str();
}

}  // namespace
}  // namespace app
