#pragma once
// The running game's claim on its persistent data directory: an advisory lock (flock) on the file
// "data.lock" in it. Two processes committing to one directory would trip over each other's
// temp files, so a second launch on a locked directory is refused. The lock goes with the
// process, also when it dies, so a crash never leaves the directory locked.
#include <filesystem>
#include <optional>
#include <string>

namespace engine::persist {

class DataDirectoryLock {
 public:
  /// Locks `dir` (creating it and the lock file if needed); nullopt with the reason in `error`
  /// when another process holds it or the lock file cannot be opened.
  static std::optional<DataDirectoryLock> Acquire(const std::filesystem::path& dir, std::string& error);

  DataDirectoryLock(DataDirectoryLock&& other) noexcept;
  DataDirectoryLock& operator=(DataDirectoryLock&& other) noexcept;
  DataDirectoryLock(const DataDirectoryLock&) = delete;
  DataDirectoryLock& operator=(const DataDirectoryLock&) = delete;
  ~DataDirectoryLock();

  static constexpr const char* kFileName = "data.lock";

 private:
  explicit DataDirectoryLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace engine::persist
