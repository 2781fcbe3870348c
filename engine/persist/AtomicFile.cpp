#include "engine/persist/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "engine/persist/SaveFile.h"

namespace engine::persist {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const char* operation, const fs::path& path) {
  throw std::system_error(errno, std::generic_category(), std::string(operation) + " " + path.string());
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int Close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

fs::path WithSuffix(fs::path path, const char* suffix) { return path += suffix; }

/// Creates `path` as a new file; a file already of that name is removed first.
int CreateFresh(const fs::path& path) {
  // A fresh inode every time: a leftover of that name might share its inode with a live file.
  // Usually there is none, so the removal is tried only when the name is taken.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0 || errno != EEXIST) return fd;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) Fail("remove", path);
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

void WriteNewFile(const fs::path& path, std::string_view bytes, bool sync) {
  Fd fd(CreateFresh(path));
  if (fd.get() < 0) Fail("create", path);
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("write", path);
    }
    done += static_cast<std::size_t>(n);
  }
  if (sync && ::fsync(fd.get()) != 0) Fail("fsync", path);
  if (fd.Close() != 0) Fail("close", path);
}

void SyncDirectory(const fs::path& dir) {
  fs::path d = dir.empty() ? fs::path(".") : dir;
  Fd fd(::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) Fail("fsync", d);
}

/// Puts the file named `from` in place of `to`, replacing any file of that name.
///
/// Without fsync (`SyncWrites()` off: nothing of this process is to outlive a power loss) the
/// names are swapped and the old file, now under `from`, is removed: ext4 starts writing back a
/// file renamed over another at once (its guard for programs that never fsync), and replacing a
/// file whose blocks were written frees them, which waits for the device to discard them; a swap
/// does neither, and the old file's pages go before they ever reach the disk. A process killed
/// between the swap and the removal leaves `to` new and its old contents under `from`, a leftover
/// the next commit replaces. Where a swap is not possible (no file of the name yet, a file system
/// without it) the file is renamed over the other. A directory in the way fails as the rename
/// would: it is swapped back first.
void PutInPlace(const fs::path& from, const fs::path& to) {
  if (!SaveFile::SyncWrites()) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
      if (::unlink(from.c_str()) == 0 || errno != EISDIR) return;  // a leftover is replaced later
      ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE);
      errno = EISDIR;
      Fail("rename", from);
    }
  }
  if (::rename(from.c_str(), to.c_str()) != 0) Fail("rename", from);
}

void MoveToBackup(const fs::path& current, const fs::path& backup, bool sync) {
  // A second name for the current file, renamed over the backup: at no moment is either missing.
  fs::path staged = WithSuffix(backup, ".tmp");
  int linked = ::link(current.c_str(), staged.c_str());
  if (linked != 0 && errno == EEXIST) {
    // A leftover of a killed commit has the name; it goes, and the link is made afresh.
    if (::unlink(staged.c_str()) != 0 && errno != ENOENT) Fail("remove", staged);
    linked = ::link(current.c_str(), staged.c_str());
  }
  if (linked != 0) {
    if (errno == ENOENT) return;  // nothing saved yet
    // A file system without hard links: a copy does as well, only slower.
    std::optional<std::string> old = ReadWholeFile(current);
    if (!old) return;
    WriteNewFile(staged, *old, sync);
  }
  PutInPlace(staged, backup);
}

thread_local DeferredSync* deferred = nullptr;

std::mutex& WriteMutex() {
  static std::mutex m;  // two writers of one target would share its temp file
  return m;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    Fail("open", path);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) Fail("stat", path);
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    Fail("open", path);
  }
  std::string bytes;
  if (!ReadToEnd(fd.get(), static_cast<std::size_t>(st.st_size), bytes)) Fail("read", path);
  return bytes;
}

bool ReadToEnd(int fd, std::size_t statedSize, std::string& out) {
  // One byte more than the file holds: a read that stops short of it at exactly the size
  // reached the end, so no second read is needed to find that out.
  out.resize(statedSize + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) out.resize(out.size() + 4096);  // the file may have grown
    const std::size_t asked = out.size() - got;
    ssize_t n = ::read(fd, out.data() + got, asked);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.resize(got);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got == statedSize && static_cast<std::size_t>(n) < asked) break;
  }
  out.resize(got);
  return true;
}

void ReplaceFile(const fs::path& target, std::string_view bytes, const fs::path* keepOldAs) {
  std::lock_guard lock(WriteMutex());
  DeferredSync* batch = SaveFile::SyncWrites() ? deferred : nullptr;
  const bool sync = SaveFile::SyncWrites() && !batch;
  fs::path temp = WithSuffix(target, ".tmp");
  try {
    WriteNewFile(temp, bytes, sync);
    if (keepOldAs) MoveToBackup(target, *keepOldAs, sync);
    PutInPlace(temp, target);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  if (batch) {
    batch->files_.push_back(target);
    if (keepOldAs) batch->files_.push_back(*keepOldAs);
  }
  if (sync) SyncDirectory(target.parent_path());
}

std::optional<fs::path> SetAside(const fs::path& path, std::string_view suffix, std::string& error) {
  fs::path aside = path;
  aside += suffix;
  if (::rename(path.c_str(), aside.c_str()) == 0) return aside;
  error = std::strerror(errno);
  return std::nullopt;
}

DeferredSync::DeferredSync() : previous_(deferred) { deferred = this; }

DeferredSync::~DeferredSync() { deferred = previous_; }

void DeferredSync::Finish() {
  deferred = previous_;
  std::vector<fs::path> files = std::exchange(files_, {});
  std::vector<fs::path> dirs;
  for (const fs::path& f : files) {
    Fd fd(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == ENOENT) continue;  // replaced or removed since
      Fail("open", f);
    }
    if (::fsync(fd.get()) != 0) Fail("fsync", f);
    if (std::find(dirs.begin(), dirs.end(), f.parent_path()) == dirs.end()) dirs.push_back(f.parent_path());
  }
  for (const fs::path& d : dirs) SyncDirectory(d);
}

void RemoveFile(const fs::path& target, bool syncDirectory) {
  std::lock_guard lock(WriteMutex());
  if (::unlink(target.c_str()) != 0) {
    if (errno == ENOENT) return;
    Fail("remove", target);
  }
  if (syncDirectory && SaveFile::SyncWrites()) SyncDirectory(target.parent_path());
}

}  // namespace engine::persist
