#pragma once
// The on-device cache of advert pictures: one file per advert in the persistent data directory,
// named "IAS_" + the advert's file name, holding the picture exactly as downloaded.
//
// The file name comes from the feed (slot id and picture address), so it is checked before it
// reaches the file system: only letters, digits, '.', '_' and '-', a bounded length, no "..", and never a
// name the atomic replacement uses for its temp files. Anything else is logged and that picture
// is not cached, so a feed can never make the game write outside its data directory.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/render/Texture2D.h"

namespace tg {

/// The longest cache file name accepted, prefix included (well under every file system's limit).
inline constexpr std::size_t kMaxCacheFileNameLength = 128;

/// "IAS_" + `fileName` when that is a safe name for a file of the data directory; otherwise
/// nullopt, with the reason in `why` when given.
std::optional<std::string> CacheFileName(std::string_view fileName, std::string* why = nullptr);

class PictureCache {
 public:
  /// Pictures live directly in `directory` (the persistent data directory).
  explicit PictureCache(std::filesystem::path directory);

  /// The cache file of an advert's file name; nullopt (logged to the device and crash-report
  /// logs, naming `advert`) when the name is not safe.
  std::optional<std::filesystem::path> PathFor(std::string_view fileName, std::string_view advert) const;

  /// Writes the downloaded bytes so that a process killed at any moment leaves the old file or
  /// the new one, never a torn picture. False with the reason in `error` when it could not.
  bool Store(std::string_view fileName, std::span<const std::uint8_t> bytes, std::string& error) const;

  enum class LoadStatus { Loaded, Missing, Unreadable, Undecodable, Unsafe };
  struct Loaded {
    LoadStatus status = LoadStatus::Missing;
    std::shared_ptr<const engine::Texture2D> texture;
    std::string error;
  };
  /// Reads and decodes a cached picture. A file that does not decode is deleted, so that the
  /// picture is downloaded again rather than failing at every start.
  Loaded Load(std::string_view fileName, std::string_view advert,
              const engine::PictureLimits& limits = {}) const;

  const std::filesystem::path& directory() const { return directory_; }

 private:
  std::filesystem::path directory_;
};

}  // namespace tg
