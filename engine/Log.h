#pragma once
// The device log (info, warning, error) and the crash-report log. Both are captured in memory so
// that tests and the automation driver can read what was written; an optional echo writes each
// line to a stream as well. Safe to call from any thread.
#include <cstddef>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class LogLevel { Info, Warning, Error };

struct LogLine {
  LogLevel level;
  std::string text;
};

class LogBuffer {
 public:
  void Write(LogLevel level, std::string_view text);
  /// Copy of every line written since `from` (a value of Size()).
  std::vector<LogLine> Since(std::size_t from = 0) const;
  std::size_t Size() const;
  /// True when a line written at or after `from` contains `needle`.
  bool Contains(std::string_view needle, std::size_t from = 0) const;
  void Clear();
  /// Lines at or above `minLevel` are also written to `echo` (nullptr: none).
  void SetEcho(std::ostream* echo, LogLevel minLevel);

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
  std::ostream* echo_ = nullptr;
  LogLevel echoLevel_ = LogLevel::Warning;
};

/// The device log: what the platform's system log would show.
LogBuffer& DeviceLog();
/// The crash-report log: lines a crash-reporting service would attach to its reports.
LogBuffer& CrashReportLog();

namespace Debug {
void Log(std::string_view text);
void LogWarning(std::string_view text);
void LogError(std::string_view text);
}  // namespace Debug

}  // namespace engine
