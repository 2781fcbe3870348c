// Crash reports: a child process that dies of a fatal signal leaves a report with a backtrace;
// the next start delivers it through the analytics sink.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "ServicesFixture.h"
#include "sdk/analytics/CrashReporter.h"

namespace {

class CrashReportTest : public servicestest::ServicesFixture {};

// Forks a child that installs the handler and dies of `sig`; returns the child's wait status.
int CrashChild(const std::filesystem::path& dir, int sig) {
  pid_t pid = fork();
  if (pid == 0) {
    sdk::CrashReporter::Install(dir);
    if (sig == SIGABRT) std::abort();
    raise(sig);
    _exit(0);  // not reached
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST_F(CrashReportTest, FatalSignalsWriteAReportAndStillKillTheProcess) {
  const std::pair<int, const char*> signals[] = {{SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGFPE, "SIGFPE"}};
  for (const auto& [sig, name] : signals) {
    int status = CrashChild(dataDir(), sig);
    ASSERT_TRUE(WIFSIGNALED(status)) << name;
    EXPECT_EQ(WTERMSIG(status), sig);
  }
  std::vector<std::string> reports = sdk::CrashReporter::PendingReports(dataDir());
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_NE(reports[0].find("signal: 11 (SIGSEGV)"), std::string::npos);
  EXPECT_NE(reports[1].find("(SIGABRT)"), std::string::npos);
  EXPECT_NE(reports[2].find("(SIGFPE)"), std::string::npos);
  for (const std::string& r : reports) {
    std::size_t bt = r.find("backtrace:\n");
    ASSERT_NE(bt, std::string::npos);
    // At least one frame line follows the header.
    EXPECT_GT(r.find("=== end of crash report ==="), r.find('\n', bt + 11));
  }
}

TEST_F(CrashReportTest, TheNextStartDeliversTheReportThroughTheSinkOnce) {
  ASSERT_TRUE(WIFSIGNALED(CrashChild(dataDir(), SIGSEGV)));
  Launch();
  EXPECT_TRUE(Records("crash_report").empty());  // not before the service is ready
  Frames(3);
  std::vector<std::string> delivered = Records("\"kind\":\"crash_report\"");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_NE(delivered[0].find("signal: 11 (SIGSEGV)\\n"), std::string::npos);
  EXPECT_NE(delivered[0].find("backtrace:"), std::string::npos);
  EXPECT_TRUE(sdk::CrashReporter::PendingReports(dataDir()).empty());
}

}  // namespace
