/*
 * Turns the file name an advert supplies into a file of one directory, and stores and loads
 * picture bytes there. CacheFileName decides which names are accepted; Store calls it directly and
 * Load reaches it through PathFor, so no path is built from an unchecked name. Failures come back
 * as a status or an error text, and exceptions from the file helpers are caught here. The object
 * holds only its directory, so the files themselves carry the state from one call to the next.
 */
#include "crosspromo/PictureCache.h"

#include <system_error>

#include <fmt/format.h>

#include "engine/Log.h"
#include "engine/persist/AtomicFile.h"

namespace tg {
namespace {

constexpr std::string_view kPrefix = "IAS_";
constexpr std::string_view kTempSuffix = ".tmp";  // the atomic replacement's temp files

// Spelled out as ranges because std::isalnum depends on the locale and is undefined for negative
// char values. Path separators fall outside the set, so an accepted name stays a single path
// component.
bool IsSafeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

/// The name as a log can show it: printable ASCII kept, everything else as \xNN, cut short.
std::string Printable(std::string_view text) {
  std::string out;
  // The limit is tested before each byte and an escape adds four characters, so the text can reach
  // 83 before the dots.
  for (std::size_t i = 0; i < text.size() && out.size() < 80; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The backslash is escaped too, so a literal "\x41" in a name cannot be mistaken for an
    // escaped byte.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  if (out.size() >= 80) out += "...";
  return out;
}

void LogError(const std::string& text) {
  engine::CrashReportLog().Write(engine::LogLevel::Error, text);
  engine::Debug::LogError(text);
}

}  // namespace

std::optional<std::string> CacheFileName(std::string_view fileName, std::string* why) {
  auto refuse = [&](std::string reason) -> std::optional<std::string> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (fileName.empty()) return refuse("empty name");
  // With a limit of 128 and a prefix of 4, a name of 124 characters passes and one of 125 is
  // refused.
  if (kPrefix.size() + fileName.size() > kMaxCacheFileNameLength) {
    return refuse(fmt::format("longer than {} characters", kMaxCacheFileNameLength));
  }
  for (char c : fileName) {
    if (!IsSafeCharacter(c)) return refuse(fmt::format("character \\x{:02x}", static_cast<unsigned char>(c)));
  }
  if (fileName.find("..") != std::string_view::npos) return refuse("contains \"..\"");
  if (fileName.ends_with(kTempSuffix)) return refuse("ends with .tmp");
  return std::string(kPrefix) + std::string(fileName);
}

PictureCache::PictureCache(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::optional<std::filesystem::path> PictureCache::PathFor(std::string_view fileName, std::string_view advert) const {
  std::string why;
  const auto name = CacheFileName(fileName, &why);
  if (!name) {
    LogError(fmt::format("IAS picture cache name refused for {} - '{}': {}; the picture is skipped", advert,
                         Printable(fileName), why));
    return std::nullopt;
  }
  return directory_ / *name;
}

bool PictureCache::Store(std::string_view fileName, std::span<const std::uint8_t> bytes, std::string& error) const {
  std::string why;
  const auto name = CacheFileName(fileName, &why);
  if (!name) {
    error = "unsafe file name: " + why;
    return false;
  }
  const std::filesystem::path path = directory_ / *name;
  std::error_code ec;
  // The error_code overload does not throw: a missing file simply gives false and the write goes
  // ahead.
  if (std::filesystem::is_directory(path, ec)) {
    error = fmt::format("{} is a directory", path.string());
    return false;
  }
  try {
    engine::persist::ReplaceFile(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

PictureCache::Loaded PictureCache::Load(std::string_view fileName, std::string_view advert,
                                        const engine::PictureLimits& limits) const {
  Loaded result;
  const auto path = PathFor(fileName, advert);
  if (!path) {
    result.status = LoadStatus::Unsafe;
    result.error = "unsafe file name";
    return result;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(*path, ec)) {
    result.status = LoadStatus::Unreadable;
    result.error = fmt::format("{} is a directory", path->string());
    return result;
  }
  std::optional<std::string> bytes;
  try {
    bytes = engine::persist::ReadWholeFile(*path);
  } catch (const std::exception& e) {
    result.status = LoadStatus::Unreadable;
    result.error = e.what();
    return result;
  }
  // No value means there is no file, an ordinary cache miss, so the error text stays empty. An
  // empty file does hold a value and goes on to the decoder.
  if (!bytes) {
    result.status = LoadStatus::Missing;
    return result;
  }
  engine::DecodedPicture picture = engine::DecodePicture(
      {reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()}, limits);
  if (!picture) {
    result.status = LoadStatus::Undecodable;
    result.error = picture.error;
    // A failed delete is only logged; the caller still gets Undecodable with the decoder's reason.
    try {
      engine::persist::RemoveFile(*path, false);
    } catch (const std::exception& e) {
      LogError(fmt::format("IAS failed to delete undecodable cached file {} - {}", path->filename().string(), e.what()));
    }
    return result;
  }
  result.status = LoadStatus::Loaded;
  result.texture = std::move(picture.texture);
  return result;
}

}  // namespace tg
