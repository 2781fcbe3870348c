// The optional upload of analytics records to a collector over HTTPS: records wait in the
// on-disk outbox until the collector has accepted them, so records made offline arrive after a
// later start; only verified https:// collectors are used. The collector is a local HTTPS
// server on 127.0.0.1 with a certificate made for this test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "engine/persist/TempDirectory.h"
#include "sdk/analytics/AnalyticsUploader.h"

// Each test runs the uploader against a real HTTPS server inside the test process. SetUp writes a
// key and certificate to the temporary directory, the collector serves with them, and the uploader
// gets the same certificate as its CA file, so the pair must exist before either is built. The
// outbox file carries records from one uploader to the next. POSIX leaves it to the program to
// declare environ, which passes the environment on to the openssl process.
extern char** environ;

namespace {

// A self-signed certificate for 127.0.0.1, made with the openssl tool (no shell).
bool MakeCertificate(const std::filesystem::path& dir) {
  std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
  // The address has to be in subjectAltName as an IP entry, because the uploader connects to an IP
  // address and the certificate is checked against it.
  std::vector<std::string> args = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                   "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                                   "-addext", "subjectAltName=IP:127.0.0.1"};
  std::vector<char*> argv;
  // The pointers refer to the strings in args, so args must stay unchanged until the spawn call
  // returns. The null added afterwards marks the end of the list.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A nonzero result means no child was started, so there is nothing to wait for.
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit code, so it counts as a failure too.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Collector {
 public:
  explicit Collector(const std::filesystem::path& dir)
      : server_((dir / "cert.pem").string().c_str(), (dir / "key.pem").string().c_str()) {
    server_.Post("/collect", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // A refused post gets 503 and its body is not stored, so Posts and Records cover accepted
      // posts only.
      if (refuse_ > 0) {
        --refuse_;
        res.status = 503;
        return;
      }
      bodies_.push_back(req.body);
      res.status = 204;
    });
    // The system picks a free port. Binding happens before the thread starts, so the port is
    // already known when the constructor returns and Url can be called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Stopping works only once the accept loop runs, so wait for it (it starts at once).
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~Collector() {
    server_.stop();
    // stop makes the listening call return, so the join can finish; destroying a thread that is
    // still joinable would end the process.
    thread_.join();
  }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/collect"; }
  void RefuseNext(int n) {
    std::lock_guard lock(mutex_);
    refuse_ = n;
  }
  /// Every record accepted, in order of arrival.
  std::vector<nlohmann::json> Records() {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    // Each body is a JSON array holding one batch, so the arrays are joined into one list.
    for (const std::string& b : bodies_)
      for (const auto& r : nlohmann::json::parse(b)) out.push_back(r);
    return out;
  }
  std::size_t Posts() {
    std::lock_guard lock(mutex_);
    return bodies_.size();
  }

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> bodies_;
  int refuse_ = 0;
};

class AnalyticsUploadTest : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body, so no collector is built without its certificate.
  void SetUp() override { ASSERT_TRUE(MakeCertificate(dir_.path())); }
  std::filesystem::path Outbox() const { return dir_.path() / "outbox.jsonl"; }
  std::string CaFile() const { return (dir_.path() / "cert.pem").string(); }
  static std::string Record(int i) { return "{\"kind\":\"event\",\"name\":\"n\",\"params\":{\"i\":" + std::to_string(i) + "}}"; }

  engine::persist::TempDirectory dir_{"truckgame-upload"};
};

TEST_F(AnalyticsUploadTest, RecordsStayInTheOutboxUntilTheCollectorTakesThemInBatches) {
  Collector collector(dir_.path());
  sdk::AnalyticsUploader uploader(Outbox(), collector.Url(), CaFile());
  ASSERT_TRUE(uploader.usable());
  for (int i = 0; i < 120; ++i) uploader.Add(Record(i));
  // The first post is refused, so Flush fails and all 120 records stay pending. The second Flush
  // sends them from the start, and the refused post is not among the 3 counted.
  collector.RefuseNext(1);
  EXPECT_FALSE(uploader.Flush());
  EXPECT_EQ(uploader.pendingRecords(), 120u);
  EXPECT_TRUE(uploader.Flush());
  EXPECT_EQ(uploader.pendingRecords(), 0u);
  EXPECT_EQ(collector.Posts(), 3u);  // 50 + 50 + 20
  std::vector<nlohmann::json> got = collector.Records();
  ASSERT_EQ(got.size(), 120u);
  for (int i = 0; i < 120; ++i) EXPECT_EQ(got[i]["params"]["i"], i);
}

TEST_F(AnalyticsUploadTest, RecordsMadeOfflineArriveAfterTheNextStart) {
  std::string url;
  {
    // Built just to obtain a valid address; when the block ends the server is stopped, so the next
    // uploader finds nobody listening there.
    Collector gone(dir_.path());
    url = gone.Url();
  }
  {
    sdk::AnalyticsUploader offline(Outbox(), url, CaFile());
    offline.Add(Record(1));
    offline.Add(Record(2));
    EXPECT_FALSE(offline.Flush());
  }
  Collector collector(dir_.path());
  sdk::AnalyticsUploader nextStart(Outbox(), collector.Url(), CaFile());
  // The first uploader has been destroyed, so these two records can only have come from the outbox
  // file.
  EXPECT_EQ(nextStart.pendingRecords(), 2u);
  EXPECT_TRUE(nextStart.Flush());
  ASSERT_EQ(collector.Records().size(), 2u);
  EXPECT_EQ(collector.Records()[1]["params"]["i"], 2);
}

TEST_F(AnalyticsUploadTest, OnlyVerifiedHttpsCollectorsAreUsed) {
  Collector collector(dir_.path());
  sdk::AnalyticsUploader untrusted(Outbox(), collector.Url(), "");  // our certificate is not trusted
  untrusted.Add(Record(1));
  EXPECT_FALSE(untrusted.Flush());
  // The connection fails at the certificate check, before a request is sent, so the server's
  // handler never runs and the record stays pending.
  EXPECT_EQ(collector.Posts(), 0u);
  EXPECT_EQ(untrusted.pendingRecords(), 1u);

  std::string plain = collector.Url();
  // Replaces the five letters of "https" and keeps the rest, so the address and port stay the same
  // and the scheme alone makes the uploader unusable.
  plain.replace(0, 5, "http");
  // A separate outbox, so the record still pending from the uploader above plays no part here.
  sdk::AnalyticsUploader cleartext(dir_.path() / "other.jsonl", plain, CaFile());
  EXPECT_FALSE(cleartext.usable());
  EXPECT_FALSE(cleartext.Flush());
}

}  // namespace
