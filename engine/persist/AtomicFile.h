#pragma once
// Whole-file reads and crash-safe whole-file replacement, shared by the save files and the
// preference store.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine::persist {

/// The file's bytes, or nullopt when it does not exist. Other failures throw std::system_error.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);
/// Reads an open file from where it stands to its end into `out`; `statedSize` is the size its
/// fstat gave, so one read of that and a byte more finds the end at once (a file that grew is
/// read on). False, with errno set, when a read fails.
bool ReadToEnd(int fd, std::size_t statedSize, std::string& out);

/// Replaces `target` with `bytes` so that a process killed at any moment leaves the old contents
/// or the new ones. The bytes go to "<target>.tmp" first (a leftover from a killed process is
/// simply replaced), which then takes the target's name; with SaveFile::SyncWrites() the temp
/// file and the directory are fsynced, so the new contents also survive a power loss. Without,
/// the two names are swapped and the old file removed, which leaves the disk alone (a rename over
/// the target would start writing the new file back at once).
///
/// With `keepOldAs`, the target's current file (if any) is renamed to that name just before the
/// new one takes its place, so the target itself never goes missing.
/// Failures throw std::system_error and leave the target as it was.
void ReplaceFile(const std::filesystem::path& target, std::string_view bytes,
                 const std::filesystem::path* keepOldAs = nullptr);

/// Moves a damaged file out of the way as "<path><suffix>" (an earlier file kept aside there is
/// replaced). Returns the name it now has, or nullopt with the reason in `error` when it could not
/// be moved (the name is taken by a directory, the directory is read-only); it then stays as it is.
std::optional<std::filesystem::path> SetAside(const std::filesystem::path& path, std::string_view suffix,
                                              std::string& error);
/// Groups the fsyncs of several replacements: while one is alive on this thread, ReplaceFile
/// renames the new contents into place at once but leaves their fsyncs to Finish(), which syncs
/// every file replaced meanwhile and then each of their directories once. A process killed at any
/// moment still leaves each file whole (old or new); only their durability against a power loss
/// waits for Finish(). For a caller that already has a journal making the group recoverable.
class DeferredSync {
 public:
  DeferredSync();
  ~DeferredSync();
  DeferredSync(const DeferredSync&) = delete;
  DeferredSync& operator=(const DeferredSync&) = delete;

  /// Throws std::system_error when a sync fails.
  void Finish();

 private:
  friend void ReplaceFile(const std::filesystem::path&, std::string_view, const std::filesystem::path*);
  std::vector<std::filesystem::path> files_;
  DeferredSync* previous_;
};

/// Removes `target` if it exists. With SaveFile::SyncWrites() and `syncDirectory` the removal is
/// made durable at once (the directory is fsynced); without, it becomes durable with the next
/// commit in that directory. Failures other than a missing file throw std::system_error.
void RemoveFile(const std::filesystem::path& target, bool syncDirectory = true);

}  // namespace engine::persist
