#pragma once
// The crash-reporting side of the analytics service: a handler for fatal signals (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT) that appends a report with the signal and a backtrace to
// "crash-report.log" in the data directory, then lets the process die of the same signal. The
// next start delivers the reports through the analytics sink (LocalAnalyticsService) and only
// then removes the file.
//
// The handler uses only async-signal-safe calls (open, write, backtrace_symbols_fd after a
// warm-up call at install time) and runs on its own stack, so a stack overflow is reported too.
#include <filesystem>
#include <string>
#include <vector>

namespace sdk {

class CrashReporter {
 public:
  /// Installs the handler for this process; reports go to `dataDir`/crash-report.log. Calling it
  /// again moves the reports to another directory.
  static void Install(const std::filesystem::path& dataDir);
  /// Restores the handlers that were there before Install.
  static void Uninstall();

  static std::filesystem::path ReportFile(const std::filesystem::path& dataDir);
  /// The reports left in `dataDir`, oldest first, each as one text.
  static std::vector<std::string> PendingReports(const std::filesystem::path& dataDir);
  static void ClearPendingReports(const std::filesystem::path& dataDir);
};

}  // namespace sdk
