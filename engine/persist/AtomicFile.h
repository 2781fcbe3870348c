#pragma once
// Whole-file reads and crash-safe whole-file replacement, shared by the save files and the
// preference store.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace engine::persist {

/// The file's bytes, or nullopt when it does not exist. Other failures throw std::system_error.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

/// Replaces `target` with `bytes` so that a process killed at any moment leaves the old contents
/// or the new ones. The bytes go to "<target>.tmp" first (a leftover from a killed process is
/// simply replaced), which is renamed over the target; with SaveFile::SyncWrites() the temp file
/// and the directory are fsynced, so the new contents also survive a power loss.
///
/// With `keepOldAs`, the target's current file (if any) is renamed to that name just before the
/// new one takes its place, so the target itself never goes missing.
/// Failures throw std::system_error and leave the target as it was.
void ReplaceFile(const std::filesystem::path& target, std::string_view bytes,
                 const std::filesystem::path* keepOldAs = nullptr);

/// Removes `target` if it exists. With SaveFile::SyncWrites() and `syncDirectory` the removal is
/// made durable at once (the directory is fsynced); without, it becomes durable with the next
/// commit in that directory. Failures other than a missing file throw std::system_error.
void RemoveFile(const std::filesystem::path& target, bool syncDirectory = true);

}  // namespace engine::persist
