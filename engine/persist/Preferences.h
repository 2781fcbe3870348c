#pragma once
// The key-value preference store: named ints, floats and strings kept in memory and written to
// "prefs.bin" in the persistent data directory when Save() is called (writers ask for it; the
// host also saves when the app is paused or quits). Reads never fail: an absent key, or a key of
// another type, yields the caller's default. The byte format is in docs/preferences-format.md.
//
// The file is replaced atomically, and the previous good version is kept as "prefs.bin.bak": a
// damaged "prefs.bin" is logged, kept aside as "prefs.bin.corrupt" and the backup is loaded, so a
// damaged file never silently resets the player's progress markers. A damaged file that cannot be kept aside is never written over: the store
// then runs from memory (the backup's values, or none) and says so.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine {

using PrefValue = std::variant<int32_t, float, std::string>;

class Preferences {
 public:
  static int GetInt(std::string_view key, int defaultValue = 0);
  static float GetFloat(std::string_view key, float defaultValue = 0.f);
  static std::string GetString(std::string_view key, std::string_view defaultValue = {});
  static void SetInt(std::string_view key, int value);
  static void SetFloat(std::string_view key, float value);
  static void SetString(std::string_view key, std::string_view value);
  static bool HasKey(std::string_view key);
  static void DeleteKey(std::string_view key);
  static void DeleteAll();
  /// Writes the store to disk if anything changed since the last save. Failures are logged; the
  /// result tells whether the store on disk now holds every value.
  static bool Save();
  /// The last load found a damaged file and no usable backup, so the store started empty: the
  /// player's progress markers are gone, though this is no fresh install.
  static bool LostToDamage();
  /// The store runs from memory only (see above).
  static bool MemoryOnly();

  /// The stored value of any type, for tools and the automation driver.
  static std::optional<PrefValue> Get(std::string_view key);
  /// Every key, sorted.
  static std::vector<std::string> Keys();

  /// Drops the in-memory store and reads it again from the persistent data directory. The host
  /// calls this once the data directory is known; tests call it to simulate a relaunch.
  static void Reload();
};

}  // namespace engine
