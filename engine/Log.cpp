/*
 * Stores log lines in memory and optionally copies them to a stream. One mutex per buffer guards
 * both the lines and the echo settings, so echoed lines keep the stored order. The Debug functions
 * write to the device log only.
 */
#include "engine/Log.h"

#include <ostream>

namespace engine {

void LogBuffer::Write(LogLevel level, std::string_view text) {
  std::lock_guard lock(mutex_);
  lines_.push_back({level, std::string(text)});
  if (echo_ && level >= echoLevel_) {
    // Indexed by the level's numeric value, so the order must match LogLevel.
    static constexpr const char* kTag[] = {"info", "warning", "error"};
    *echo_ << '[' << kTag[static_cast<int>(level)] << "] " << text << '\n';
  }
}

std::vector<LogLine> LogBuffer::Since(std::size_t from) const {
  std::lock_guard lock(mutex_);
  // A position past the end, as after Clear, gives an empty result instead of an inverted range.
  if (from >= lines_.size()) return {};
  return {lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end()};
}

std::size_t LogBuffer::Size() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

bool LogBuffer::Contains(std::string_view needle, std::size_t from) const {
  std::lock_guard lock(mutex_);
  for (std::size_t i = from; i < lines_.size(); ++i)
    if (lines_[i].text.find(needle) != std::string::npos) return true;
  return false;
}

void LogBuffer::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

// The stream is not owned and must outlive its use here.
void LogBuffer::SetEcho(std::ostream* echo, LogLevel minLevel) {
  std::lock_guard lock(mutex_);
  echo_ = echo;
  echoLevel_ = minLevel;
}

LogBuffer& DeviceLog() {
  static LogBuffer buffer;
  return buffer;
}

LogBuffer& CrashReportLog() {
  static LogBuffer buffer;
  return buffer;
}

namespace Debug {
void Log(std::string_view text) { DeviceLog().Write(LogLevel::Info, text); }
void LogWarning(std::string_view text) { DeviceLog().Write(LogLevel::Warning, text); }
void LogError(std::string_view text) { DeviceLog().Write(LogLevel::Error, text); }
}  // namespace Debug

}  // namespace engine
