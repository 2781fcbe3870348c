// The standalone fixture server that scenario scripts download from: it serves a directory over
// HTTPS on loopback, says where in its info file, and ends when its parent closes its input.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/net/WebRequest.h"
#include "engine/persist/TempDirectory.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

// Starts the HTTPS server as a child process and fetches from it with the engine's own web client.
// RunningServer polls the child's info file through ReadInfo until it names a port and a
// certificate, trusts that certificate, and FetchAll then runs engine frames until the callbacks
// have collected the responses. Tests must check ready() before they fetch, because the address
// exists only once the info file was read. The pipe to the child's input doubles as its stop
// signal: closing it is how a test ends the server.
std::optional<std::pair<int, std::string>> ReadInfo(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string key, value;
  int port = 0;
  std::string ca;
  while (in >> key >> value) {
    if (key == "port") port = std::stoi(value);
    if (key == "ca") ca = value;
  }
  // A file that is missing, empty or only partly written lacks one of the two values and counts as
  // not ready yet, so the caller can simply try again.
  if (port <= 0 || ca.empty()) return std::nullopt;
  return std::make_pair(port, ca);
}

/// The standalone server on `root`, started as a child whose input this test holds.
class RunningServer {
 public:
  explicit RunningServer(const std::filesystem::path& root, const std::filesystem::path& info) {
    std::string command = std::string(HTTPS_FIXTURE_SERVER) + " --root " + root.string() + " --info " +
                          info.string() + " --lifetime 30";
    // Opened for writing, the pipe is the child's standard input, and keeping it open keeps the
    // server running. Nothing is ever written to it.
    pipe_ = popen(command.c_str(), "w");
    if (!pipe_) return;
    // Ends as soon as the info file is complete, or after 10 seconds. Failures in this constructor
    // throw nothing here; they leave a member unset, and ready() then returns false.
    for (auto end = Clock::now() + std::chrono::seconds(10); !where_ && Clock::now() < end;) {
      where_ = ReadInfo(info);
      if (!where_) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // waits on another process
    }
    std::string error;
    if (where_) trusted_ = engine::WebRequests::SetExtraCaFile(where_->second, error);
    eng_.AddModule(std::make_unique<engine::WebRequests>());
  }
  // The extra certificate is a static setting that would outlast this object, so it is cleared for
  // later tests. After Close() the pipe is null and is not closed again.
  ~RunningServer() {
    std::string error;
    engine::WebRequests::SetExtraCaFile({}, error);
    if (pipe_) pclose(pipe_);
  }
  bool ready() const { return pipe_ && where_ && trusted_; }
  // Reads `where_` without a check, so it needs a server that is ready().
  std::string base() const { return "https://127.0.0.1:" + std::to_string(where_->first); }

  /// GETs every path at once and runs frames until all have answered (bounded).
  std::vector<engine::WebResponse> FetchAll(const std::vector<std::string>& paths, engine::WebRequestOptions options = {}) {
    engine::WebRequests* web = engine::WebRequests::Of(eng_);
    // Responses are stored in the order they arrive, not the order of `paths`, so callers tell
    // them apart by URL. The callbacks write here by reference, so this vector is declared before
    // the requests and destroyed after them.
    std::vector<engine::WebResponse> got;
    std::vector<engine::WebRequest> requests;
    for (const std::string& path : paths)
      requests.push_back(web->GetText(base() + path, [&got](const engine::WebResponse& r) { got.push_back(r); }, options));
    // After 30 seconds it returns whatever has arrived, which is why callers first check the
    // number of responses.
    for (auto end = Clock::now() + std::chrono::seconds(30); got.size() < paths.size() && Clock::now() < end;) {
      eng_.RunFrame(1.0 / 60);
      web->PaceUntil(Clock::now() + std::chrono::milliseconds(5));
    }
    return got;
  }

  /// Closes the server's input; its exit status.
  int Close() {
    // pclose closes the input, waits for the child to end and returns its wait status, which is 0
    // for a normal exit with code 0.
    int status = pclose(pipe_);
    pipe_ = nullptr;
    return status;
  }

 private:
  FILE* pipe_ = nullptr;
  std::optional<std::pair<int, std::string>> where_;
  bool trusted_ = false;
  engine::Engine eng_;
};

TEST(FixtureServerTest, ServesTheDirectoryUntilItsInputCloses) {
  engine::persist::TempDirectory dir("fixture-server");
  std::filesystem::create_directories(dir.path() / "root" / "ad");
  std::ofstream(dir.path() / "root" / "ad" / "1.json") << R"({"slots":[]})";
  RunningServer server(dir.path() / "root", dir.path() / "server.info");
  ASSERT_TRUE(server.ready()) << "no info file or certificate";

  // server.info does exist, but beside the served root and not inside it, so it must give the same
  // 404 as 2.json, which does not exist at all.
  std::vector<engine::WebResponse> got = server.FetchAll({"/ad/1.json", "/ad/2.json", "/../server.info"});
  ASSERT_EQ(got.size(), 3u);
  for (auto& r : got) {
    if (r.url.ends_with("/ad/1.json")) {
      EXPECT_TRUE(r.ok()) << r.error;
      EXPECT_EQ(r.text, R"({"slots":[]})");
    } else {
      EXPECT_EQ(r.status, 404) << r.url << " is outside the served files";
    }
  }

  auto closed = Clock::now();
  EXPECT_EQ(server.Close(), 0) << "exits cleanly once its input closes";
  // The limit is far below the 30 passed as --lifetime, so the exit comes from the closed input.
  EXPECT_LT(Clock::now() - closed, std::chrono::seconds(5));
}

TEST(FixtureServerTest, AnswersSlowlyWithErrorsCutShortOrHuge) {
  engine::persist::TempDirectory dir("fixture-server");
  std::filesystem::create_directories(dir.path() / "root" / "ad");
  std::ofstream(dir.path() / "root" / "ad" / "1.json") << R"({"img":"@SERVER@/x.png"})";
  RunningServer server(dir.path() / "root", dir.path() / "server.info");
  ASSERT_TRUE(server.ready());

  engine::WebRequestOptions options;
  options.timeoutSeconds = 15;
  // The limit is 1048576 bytes, so the 2000000 asked for from /huge exceeds it and the client
  // reports a data processing error. The other bodies fit.
  options.maxBodyBytes = 1024 * 1024;
  std::vector<engine::WebResponse> got = server.FetchAll(
      {"/ad/1.json", "/status/503/ad/1.json", "/truncated/ad/1.json", "/huge/2000000/ad/1.json", "/pattern-3x2.png",
       "/status/42/ad/1.json"},
      options);
  ASSERT_EQ(got.size(), 6u);
  for (auto& r : got) {
    const std::string path = r.url.substr(server.base().size());
    SCOPED_TRACE(path);
    if (path == "/ad/1.json") {
      EXPECT_EQ(r.text, "{\"img\":\"" + server.base() + "/x.png\"}") << "@SERVER@ is the server's own address";
    } else if (path.starts_with("/status/503")) {
      EXPECT_EQ(r.result, engine::WebResult::ProtocolError);
      EXPECT_EQ(r.status, 503);
    } else if (path.starts_with("/status/42")) {
      EXPECT_EQ(r.status, 400) << "not an HTTP status";
    } else if (path.starts_with("/truncated")) {
      EXPECT_EQ(r.result, engine::WebResult::ConnectionError);
    } else if (path.starts_with("/huge")) {
      EXPECT_EQ(r.result, engine::WebResult::DataProcessingError);
    } else {
      EXPECT_TRUE(r.ok()) << r.error;
      // A PNG file starts with the byte 0x89, and the letters "PNG" follow at positions 1 to 3.
      EXPECT_EQ(r.text.substr(1, 3), "PNG");
    }
  }
  // One second is well short of the 30 in the /slow path, so the client gives up first, and
  // Close() then runs while that answer may still be pending.
  options.timeoutSeconds = 1;
  got = server.FetchAll({"/slow/30/ad/1.json"}, options);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].result, engine::WebResult::ConnectionError) << "answers after the client's timeout";
  auto closed = Clock::now();
  EXPECT_EQ(server.Close(), 0);
  EXPECT_LT(Clock::now() - closed, std::chrono::seconds(5)) << "a slow answer does not hold the server up";
}

}  // namespace
}  // namespace app
