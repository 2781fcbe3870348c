#pragma once
// Scene and template documents kept between launches, so a launch does not parse the same JSON
// again. Two kinds of entry: the parsed document (a compact binary form of it, with the size and
// a hash of the source text it came from), and the kept build, what a document file builds to
// (written and checked by SceneSystem, keyed by every source the build read). An entry is used
// only while its sources read the same, and written anew (replacing the old one) whenever one
// changed. A missing, damaged or outdated entry just means the text is parsed and built; the
// cache never changes what a scene holds.
#include <filesystem>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace engine::SceneCache {

/// Where the entries are kept; an empty path keeps none. The default is $TRUCKGAME_CACHE_DIR,
/// else $XDG_CACHE_HOME/truckgame/scenes, else ~/.cache/truckgame/scenes.
void SetDirectory(std::filesystem::path dir);
const std::filesystem::path& Directory();

/// The document in `text`, read from `source`: from the cache when it holds this very text,
/// otherwise parsed (JSON with comments allowed) and stored. A text that is not valid JSON gives
/// a discarded value, as nlohmann::json::parse without exceptions does.
nlohmann::json Parse(const std::filesystem::path& source, std::string_view text);

/// A file's bytes, mapped read-only where the system allows (nothing is copied, and the pages
/// are the file cache's own), else read into memory.
class FileBytes {
 public:
  /// Nullopt when the file cannot be opened or read (a directory, a missing file).
  static std::optional<FileBytes> Open(const std::filesystem::path& path);
  std::string_view view() const { return view_; }

 private:
  std::shared_ptr<const void> owner_;
  std::string_view view_;
};

/// The hash that entries are keyed by (of a source text, of a payload).
std::uint64_t HashBytes(std::string_view bytes);

/// What the file system says of a file, taken just before its text is hashed: while a source
/// still reads the same stamp, and its last change lay well before the stamp was taken, it still
/// holds the text that was hashed, and a launch need not read it again. Any later change sets
/// the change time to the time of that change, past the recorded one (a same-size edit
/// included; a write cannot set it back).
struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modifiedNs = 0, changedNs = 0;
  std::int64_t takenNs = 0;  // the system clock when the stamp was taken; 0: no stamp
};
std::optional<FileStamp> StampOf(const std::filesystem::path& path);
/// True when `now` reads as `recorded` and the file had not changed for a margin of seconds
/// (more than any file system's time resolution) before `recorded` was taken.
bool StampVouches(const FileStamp& recorded, const FileStamp& now);

/// Entries of what a document builds to (see SceneSystem), stored under the document's source
/// path and the program that built it: a kept build is read only by the program that wrote it,
/// so programs that share the cache (the game, its tests and benchmarks, two builds of it) each
/// keep their own instead of writing over one another's at every launch. Entries of the sixteen
/// other programs that stored one most recently are kept; older programs' entries are removed when a
/// program stores its first. ReadBuilt gives a whole entry (its payload is `BuiltPayload` of
/// it), nullopt for none (a damaged entry is logged); checking that the payload still matches
/// its sources and program is the caller's part. An entry whose payload turns out unusable is
/// reported (logged) and removed with ReportDamagedBuilt.
std::optional<FileBytes> ReadBuilt(const std::filesystem::path& source, std::string_view program);
std::string_view BuiltPayload(std::string_view entry);
void StoreBuilt(const std::filesystem::path& source, std::string_view program, std::string_view payload);
void ReportDamagedBuilt(const std::filesystem::path& source, std::string_view program);

/// The binary form, exposed for tests. Decode returns nullopt for bytes it cannot read whole.
std::string Encode(const nlohmann::json& document);
std::optional<nlohmann::json> Decode(std::string_view bytes);

}  // namespace engine::SceneCache
