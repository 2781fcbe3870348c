// The standalone fixture server that scenario scripts download from: it serves a directory over
// HTTPS on loopback, says where in its info file, and ends when its parent closes its input.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "engine/Engine.h"
#include "engine/net/WebRequest.h"
#include "engine/persist/TempDirectory.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::pair<int, std::string>> ReadInfo(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string key, value;
  int port = 0;
  std::string ca;
  while (in >> key >> value) {
    if (key == "port") port = std::stoi(value);
    if (key == "ca") ca = value;
  }
  if (port <= 0 || ca.empty()) return std::nullopt;
  return std::make_pair(port, ca);
}

TEST(FixtureServerTest, ServesTheDirectoryUntilItsInputCloses) {
  engine::persist::TempDirectory dir("fixture-server");
  std::filesystem::create_directories(dir.path() / "root" / "ad");
  std::ofstream(dir.path() / "root" / "ad" / "1.json") << R"({"slots":[]})";
  std::filesystem::path info = dir.path() / "server.info";
  std::string command = std::string(HTTPS_FIXTURE_SERVER) + " --root " + (dir.path() / "root").string() + " --info " +
                        info.string() + " --lifetime 30";
  FILE* server = popen(command.c_str(), "w");
  ASSERT_NE(server, nullptr);

  std::optional<std::pair<int, std::string>> where;
  for (auto end = Clock::now() + std::chrono::seconds(10); !where && Clock::now() < end;) {
    where = ReadInfo(info);
    if (!where) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // waits on another process
  }
  ASSERT_TRUE(where) << "no info file";
  std::string error;
  ASSERT_TRUE(engine::WebRequests::SetExtraCaFile(where->second, error)) << error;

  engine::Engine eng;
  eng.AddModule(std::make_unique<engine::WebRequests>());
  engine::WebRequests* web = engine::WebRequests::Of(eng);
  std::string base = "https://127.0.0.1:" + std::to_string(where->first);
  std::vector<engine::WebResponse> got;
  std::vector<engine::WebRequest> requests;
  for (const char* path : {"/ad/1.json", "/ad/2.json", "/../server.info"})
    requests.push_back(web->GetText(base + path, [&got](const engine::WebResponse& r) { got.push_back(r); }));
  for (auto end = Clock::now() + std::chrono::seconds(5); got.size() < 3 && Clock::now() < end;) {
    eng.RunFrame(1.0 / 60);
    web->PaceUntil(Clock::now() + std::chrono::milliseconds(5));
  }
  ASSERT_EQ(got.size(), 3u);
  for (auto& r : got) {
    if (r.url.ends_with("/ad/1.json")) {
      EXPECT_TRUE(r.ok()) << r.error;
      EXPECT_EQ(r.text, R"({"slots":[]})");
    } else {
      EXPECT_EQ(r.status, 404) << r.url << " is outside the served files";
    }
  }
  engine::WebRequests::SetExtraCaFile({}, error);

  auto closed = Clock::now();
  EXPECT_EQ(pclose(server), 0) << "exits cleanly once its input closes";
  EXPECT_LT(Clock::now() - closed, std::chrono::seconds(5));
}

}  // namespace
}  // namespace app
