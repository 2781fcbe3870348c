// A headless run never loads the window's or the network's libraries: SDL2 and libcurl (and the
// chains of libraries they bring) are loaded at their first use, and the autopilot's run without
// a feed server uses neither.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

// Runs the real executable with the dynamic loader's report of each library it loads; returns
// the exit status and that report.
std::pair<int, std::string> RunReportingLibraries(const std::string& args) {
  const std::string cmd = "LD_DEBUG=libs " + std::string(TRUCKGAME_BINARY) + " " + args + " 2>&1 >/dev/null </dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(LaunchLibrariesTest, AHeadlessDeliveryLoadsNeitherSdlNorCurl) {
  const auto [status, report] = RunReportingLibraries("--autoplay --seed 1");
  ASSERT_EQ(status, 0) << report.substr(0, 2000);
  if (report.find("libstdc++") == std::string::npos) GTEST_SKIP() << "this loader does not report its libraries";
#if defined(__x86_64__)
  // Elsewhere the build links SDL2 (its loading stubs are x86-64 code).
  EXPECT_EQ(report.find("libSDL2"), std::string::npos);
#endif
  EXPECT_EQ(report.find("libcurl"), std::string::npos);
}

}  // namespace
