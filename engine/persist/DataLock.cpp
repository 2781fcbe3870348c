/*
 * Claims a directory for one process by holding a lock on a file in it. Acquire opens the file and
 * tries the lock without waiting; from then on the open descriptor is the claim, which passes from
 * object to object by move and ends when its last holder closes it.
 */
#include "engine/persist/DataLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace engine::persist {

std::optional<DataDirectoryLock> DataDirectoryLock::Acquire(const std::filesystem::path& dir, std::string& error) {
  std::error_code ec;
  // The result is not looked at here, because a directory that could not be made shows up as a
  // failing open below.
  std::filesystem::create_directories(dir, ec);
  const std::filesystem::path file = dir / kFileName;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot open " + file.string() + " (" + std::strerror(errno) + ")";
    return std::nullopt;
  }
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK; only a call interrupted by
  // a signal is repeated.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    error = errno == EWOULDBLOCK ? "the data directory " + dir.string() + " is in use by another running game"
                                 : "cannot lock " + file.string() + " (" + std::strerror(errno) + ")";
    ::close(fd);
    return std::nullopt;
  }
  return DataDirectoryLock(fd);
}

// A descriptor of -1 marks the source as holding nothing, so its destructor does not release the
// lock that was moved.
DataDirectoryLock::DataDirectoryLock(DataDirectoryLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DataDirectoryLock& DataDirectoryLock::operator=(DataDirectoryLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DataDirectoryLock::~DataDirectoryLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

}  // namespace engine::persist
