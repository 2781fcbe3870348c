// Web requests against a local HTTPS server with a certificate made for the test: bodies, the
// limits every request has, certificate checks, reachability and cancellation.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/Time.h"
#include "engine/net/WebRequest.h"
#include "tests/support/HttpsTestServer.h"

namespace engine {
namespace {

using Clock = std::chrono::steady_clock;

// Runs web requests end to end against a local HTTPS server and checks what reaches the callback.
// A test starts a request and then alternates frames, which deliver answers, with short waits in
// which transfers move on, until the callback has run or wall-clock time is up. The returned
// handle must be kept for as long as the answer is wanted, since dropping it cancels the request.
// The extra CA file and the network reachability are static settings shared beyond one test, so
// the fixture's destructor puts them back.
class WebRequestTest : public ::testing::Test {
 protected:
  WebRequestTest() {
    eng_.AddModule(std::make_unique<WebRequests>());
    web_ = WebRequests::Of(eng_);
    std::string error;
    // Without this file the server's certificate is refused and every fetch fails. EXPECT is used
    // because ASSERT returns from the function, which a constructor does not allow.
    EXPECT_TRUE(WebRequests::SetExtraCaFile(server_.caFile(), error)) << error;
    server_.ServeText("/hello", "hello, truck");
  }
  ~WebRequestTest() override {
    std::string error;
    WebRequests::SetExtraCaFile({}, error);
    // A test may leave the network unreachable or on a carrier; the next one must not inherit
    // that.
    Application::SetInternetReachability(NetworkReachability::ViaLocalArea);
  }

  /// Runs frames until `done` holds, for at most `wallSeconds` of wall-clock time.
  bool RunUntil(const std::function<bool()>& done, double wallSeconds = 5) {
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wallSeconds));
    // The limit is real time, not a number of frames, because the server answers in real time
    // however fast the frames run.
    while (Clock::now() < end) {
      eng_.RunFrame(1.0 / 60);
      if (done()) return true;
      // Waits at most 5 ms between frames while transfers progress, instead of spinning through
      // frames.
      web_->PaceUntil(Clock::now() + std::chrono::milliseconds(5));
    }
    return false;
  }

  WebResponse Fetch(const std::string& url, WebRequestOptions options = {}, bool bytes = false) {
    std::optional<WebResponse> got;
    // Captures `got` by reference. The handle is declared after it and so destroyed first, which
    // cancels an unfinished request before its target goes away.
    auto onDone = [&got](const WebResponse& r) { got = r; };
    WebRequest request = bytes ? web_->GetBytes(url, onDone, options) : web_->GetText(url, onDone, options);
    EXPECT_TRUE(RunUntil([&] { return got.has_value(); })) << url << " never finished";
    // After a timeout this gives a default response, so the test goes on to report failures
    // instead of reading an empty optional.
    return got.value_or(WebResponse{});
  }

  // Declared before the engine, so it is destroyed after it: requests still in flight are dropped
  // while their server exists.
  testsupport::HttpsTestServer server_;
  Engine eng_;
  WebRequests* web_ = nullptr;
};

TEST_F(WebRequestTest, TextArrivesOnTheMainThreadInALaterFrame) {
  std::optional<WebResponse> got;
  std::thread::id thread;
  // The frame count is static, so the test compares it with its value at the start rather than
  // with a fixed number.
  long startFrame = Time::frameCount();
  long doneFrame = -1;
  WebRequest request = web_->GetText(server_.Url("/hello"), [&](const WebResponse& r) {
    got = r;
    thread = std::this_thread::get_id();
    doneFrame = Time::frameCount();
  });
  EXPECT_FALSE(got) << "never inside the call that starts it";
  EXPECT_TRUE(request.inProgress());
  EXPECT_EQ(web_->inFlight(), 1u);
  ASSERT_TRUE(RunUntil([&] { return got.has_value(); }));
  EXPECT_TRUE(got->ok()) << got->error;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->text, "hello, truck");
  EXPECT_TRUE(got->bytes.empty());
  EXPECT_EQ(thread, std::this_thread::get_id());
  EXPECT_GT(doneFrame, startFrame);
  // The handle and the module's count must both show the end of the request once the callback has
  // run.
  EXPECT_FALSE(request.inProgress());
  EXPECT_EQ(web_->inFlight(), 0u);
}

TEST_F(WebRequestTest, BytesArriveUnchanged) {
  std::vector<std::uint8_t> blob;
  // The cast wraps at 256, so i = 37 gives 259 - 256 = 3, and as 7 is odd every byte value occurs.
  // Zeros and high bytes would expose any handling of the body as text.
  for (int i = 0; i < 70000; ++i) blob.push_back(static_cast<std::uint8_t>(i * 7));
  blob[10] = 0;
  server_.ServeBytes("/blob.bin", blob, "application/octet-stream");
  WebResponse r = Fetch(server_.Url("/blob.bin"), {}, true);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.bytes, blob);
  // Only the form that was asked for is filled; the text test checks the reverse.
  EXPECT_TRUE(r.text.empty());
}

// One row per limit: the options to set, the page to fetch and how the request must end. A status
// of 0 means the status is not checked.
struct FailureCase {
  const char* name;
  const char* path;
  double timeout;
  std::size_t maxBody;
  int maxRedirects;
  WebResult result;
  const char* errorPart;
  long status;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
  // struct's raw bytes.
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class WebFailureTest : public WebRequestTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WebFailureTest, EachLimitEndsTheRequestWithItsResult) {
  server_.ServeSlowly("/slow", 3, "too late");
  server_.ServeStatus("/missing", 404, "no such feed");
  server_.ServeTruncated("/cut", 1000, std::string(100, 'c'));
  // Both pages hold 64 MiB against a limit of 1 MiB. One announces its size and the other streams
  // it in chunks, so the limit has to work from the header and also while counting.
  server_.ServeHuge("/huge", 64u << 20, false);
  server_.ServeHuge("/huge-chunked", 64u << 20, true);
  server_.ServeRedirects("/hop", "arrived");
  // The redirect leaves HTTP for a local file. The client must refuse to follow it, even though
  // the redirect count is within the limit.
  server_.Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/hostname"); });
  const FailureCase& c = GetParam();
  WebRequestOptions o;
  o.timeoutSeconds = c.timeout;
  o.maxBodyBytes = c.maxBody;
  o.maxRedirects = c.maxRedirects;
  auto start = Clock::now();
  WebResponse r = Fetch(server_.Url(c.path), o);
  EXPECT_EQ(r.result, c.result) << WebResultName(r.result) << ": " << r.error;
  EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << r.error;
  if (c.status) {
    EXPECT_EQ(r.status, c.status);
  }
  // The slow page answers after 3 s and the huge ones hold 64 MiB: a limit ends the transfer
  // well before either (the bound is loose, so a loaded machine does not fail it).
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2900)) << "a limit stops the transfer early";
}

// In the cut-short case the status is 200 although the result is an error, because the headers
// arrived before the body broke off. The redirect cases go just past their limit: /hop/6 with 5
// allowed, /hop/1 with none. The lambda supplies the test names, which must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Limits, WebFailureTest,
    ::testing::Values(
        FailureCase{"Timeout", "/slow", 0.3, 1 << 20, 5, WebResult::ConnectionError, "within 0.3 s", 0},
        FailureCase{"ErrorStatus", "/missing", 2, 1 << 20, 5, WebResult::ProtocolError, "404", 404},
        FailureCase{"CutShort", "/cut", 2, 1 << 20, 5, WebResult::ConnectionError, "", 200},
        FailureCase{"AnnouncedTooLarge", "/huge", 2, 1 << 20, 5, WebResult::DataProcessingError, "larger than 1048576", 0},
        FailureCase{"StreamedTooLarge", "/huge-chunked", 2, 1 << 20, 5, WebResult::DataProcessingError, "larger than", 0},
        FailureCase{"TooManyRedirects", "/hop/6", 2, 1 << 20, 5, WebResult::ConnectionError, "more than 5 redirects", 0},
        FailureCase{"NoRedirectsAllowed", "/hop/1", 2, 1 << 20, 0, WebResult::ConnectionError, "more than 0 redirects", 0},
        FailureCase{"RedirectToAFile", "/to-file", 2, 1 << 20, 5, WebResult::ConnectionError, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebRequestTest, RedirectsWithinTheLimitAreFollowed) {
  server_.ServeRedirects("/hop", "arrived");
  WebRequestOptions o;
  // Exactly as many redirects as the page makes. With the failing cases above, this pins the limit
  // as inclusive.
  o.maxRedirects = 3;
  WebResponse r = Fetch(server_.Url("/hop/3"), o);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.text, "arrived");
}

TEST_F(WebRequestTest, ABodyJustAtTheLimitIsKept) {
  server_.ServeText("/exact", std::string(4096, 'e'));
  WebRequestOptions o;
  o.maxBodyBytes = 4096;
  EXPECT_TRUE(Fetch(server_.Url("/exact"), o).ok());
  // One byte less than the body: the same page passes at 4096 and fails at 4095.
  o.maxBodyBytes = 4095;
  EXPECT_EQ(Fetch(server_.Url("/exact"), o).result, WebResult::DataProcessingError);
}

TEST_F(WebRequestTest, CertificatesThatAreNotTrustedAreRefused) {
  // Another server's certificate, never handed to the client.
  testsupport::HttpsTestServer stranger;
  stranger.ServeText("/hello", "hi");
  WebResponse r = Fetch(stranger.Url("/hello"));
  EXPECT_EQ(r.result, WebResult::ConnectionError);
  // The handshake fails before any HTTP request goes out, so the server counts none.
  EXPECT_EQ(stranger.requestCount(), 0) << "no request is sent over an untrusted connection";

  // Trusted, but made out for another host.
  testsupport::HttpsTestServer elsewhere({"example.invalid"}, {});
  elsewhere.ServeText("/hello", "hi");
  std::string error;
  // This certificate replaces the fixture's as the extra one, so the host name is the only thing
  // left to refuse.
  ASSERT_TRUE(WebRequests::SetExtraCaFile(elsewhere.caFile(), error)) << error;
  r = Fetch(elsewhere.Url("/hello"));
  EXPECT_EQ(r.result, WebResult::ConnectionError);
  EXPECT_EQ(elsewhere.requestCount(), 0);

  // Without the extra certificate only the system's are trusted.
  ASSERT_TRUE(WebRequests::SetExtraCaFile({}, error));
  EXPECT_EQ(Fetch(server_.Url("/hello")).result, WebResult::ConnectionError);
}

TEST_F(WebRequestTest, AnUnreadableCaFileIsReported) {
  std::string error;
  EXPECT_FALSE(WebRequests::SetExtraCaFile("/nonexistent/ca.pem", error));
  EXPECT_NE(error.find("/nonexistent/ca.pem"), std::string::npos);
  // A failed call must not clear the setting, or later requests to the test server would lose
  // their trust.
  EXPECT_EQ(WebRequests::extraCaFile(), server_.caFile()) << "the earlier file stays in force";
}

TEST_F(WebRequestTest, OnlyHttpAndHttpsAreRequested) {
  // The last entry has no scheme at all. Refused URLs still end through the callback, which Fetch
  // waits for.
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "/relative"}) {
    WebResponse r = Fetch(url);
    EXPECT_EQ(r.result, WebResult::ConnectionError) << url;
    EXPECT_NE(r.error.find("only http and https"), std::string::npos) << url;
  }
}

TEST_F(WebRequestTest, WithoutNetworkEveryRequestFailsAsANetworkError) {
  Application::SetInternetReachability(NetworkReachability::NotReachable);
  WebResponse r = Fetch(server_.Url("/hello"));
  EXPECT_EQ(r.result, WebResult::ConnectionError);
  EXPECT_NE(r.error.find("not reachable"), std::string::npos);
  // The request fails on the client's side, without contacting the server.
  EXPECT_EQ(server_.requestCount(), 0);

  // A request in flight when the network goes fails too.
  Application::SetInternetReachability(NetworkReachability::ViaLocalArea);
  server_.ServeSlowly("/slow", 3, "late");
  std::optional<WebResponse> got;
  WebRequest request = web_->GetText(server_.Url("/slow"), [&](const WebResponse& x) { got = x; });
  // One frame gets the request under way before the network goes.
  eng_.RunFrame(1.0 / 60);
  Application::SetInternetReachability(NetworkReachability::NotReachable);
  // The page takes 3 s and the wait ends after 1 s, so only the lost network can finish the
  // request in time.
  ASSERT_TRUE(RunUntil([&] { return got.has_value(); }, 1));
  EXPECT_EQ(got->result, WebResult::ConnectionError);

  Application::SetInternetReachability(NetworkReachability::ViaCarrier);
  EXPECT_TRUE(Fetch(server_.Url("/hello")).ok()) << "any reachable network serves";
}

TEST_F(WebRequestTest, CancelledRequestsNeverCallBack) {
  std::vector<std::string> called;
  auto note = [&called](const char* who) { return [&called, who](const WebResponse&) { called.push_back(who); }; };
  {
    // The handle dies at the end of this block, which must cancel the request just as Abort does.
    WebRequest dropped = web_->GetText(server_.Url("/hello"), note("dropped"));
  }
  WebRequest aborted = web_->GetText(server_.Url("/hello"), note("aborted"));
  aborted.Abort();
  EXPECT_FALSE(aborted.inProgress());

  GameObject* owner = eng_.CreateGameObject("Owner");
  WebRequest owned = web_->GetText(server_.Url("/hello"), note("owned"), WebRequestOptions::OwnedBy(*owner));
  // The answer arrives (transfers move on, nothing is delivered outside a frame), then the
  // owner goes before its delivery.
  auto end = Clock::now() + std::chrono::seconds(3);
  while (server_.requestCount() < 1 && Clock::now() < end) web_->PaceUntil(Clock::now() + std::chrono::milliseconds(20));
  // The server counts a request before its answer has fully come back; this wait gives the answer
  // time to arrive. No frame may run before the owner is destroyed, or the callback would be
  // delivered.
  web_->PaceUntil(Clock::now() + std::chrono::milliseconds(100));
  ASSERT_GE(server_.requestCount(), 1);
  eng_.DestroyImmediate(owner);
  // The condition never holds, so frames run for the full 0.2 s and any wrong callback gets its
  // chance.
  RunUntil([] { return false; }, 0.2);
  // The message is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(called.empty()) << called.front();
  EXPECT_EQ(web_->inFlight(), 0u);
  EXPECT_FALSE(owned.inProgress());
}

TEST_F(WebRequestTest, ACallbackMayStartTheNextRequest) {
  std::vector<std::string> texts;
  // Declared outside the callback so that the second handle survives it; a local handle would
  // cancel its request on return.
  WebRequest second;
  WebRequest first = web_->GetText(server_.Url("/hello"), [&](const WebResponse& r) {
    texts.push_back(r.text);
    second = web_->GetText(server_.Url("/hello"), [&](const WebResponse& r2) { texts.push_back(r2.text + "!"); });
  });
  ASSERT_TRUE(RunUntil([&] { return texts.size() == 2; }));
  EXPECT_EQ(texts, (std::vector<std::string>{"hello, truck", "hello, truck!"}));
}

TEST_F(WebRequestTest, ShutdownCancelsWhatIsInFlight) {
  server_.ServeSlowly("/slow", 3, "late");
  bool called = false;
  // Lives outside the block so that the handle is still there after its engine and module are
  // destroyed.
  WebRequest outlives;
  {
    Engine other;
    other.AddModule(std::make_unique<WebRequests>());
    outlives = WebRequests::Of(other)->GetText(server_.Url("/slow"), [&](const WebResponse&) { called = true; });
    // Starts the transfer, so the engine goes down with a request in flight.
    other.RunFrame(1.0 / 60);
  }
  EXPECT_FALSE(called);
  outlives.Abort();  // the handle outlived its module: harmless
}

}  // namespace
}  // namespace engine
