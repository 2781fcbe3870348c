/*
 * Keeps one process-wide map of typed preferences in memory and stores it whole in a single file.
 * Public calls work on the one Store under its mutex, and the first of them loads the file.
 * Setters only change the map and mark it dirty; Save writes it out and keeps the previous file as
 * the backup. When the main file cannot be read, it is set aside and the backup is loaded instead;
 * if it cannot be set aside, saving changes is refused until a later load succeeds in clearing
 * that state.
 */
#include "engine/persist/Preferences.h"

#include <bit>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "engine/Application.h"
#include "engine/Log.h"
#include "engine/persist/AtomicFile.h"
#include "engine/persist/Codec.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using Values = std::map<std::string, PrefValue, std::less<>>;

constexpr persist::ContainerFormat kFormat{{'T', 'D', 'P', 'F'}, 1, "preferences file"};
constexpr const char* kFile = "prefs.bin";
constexpr const char* kBackup = "prefs.bin.bak";

std::string Encode(const Values& values) {
  persist::Encoder out(kFormat, values.size());
  for (const auto& [key, value] : values) {
    // The tag is the alternative's index in PrefValue, and the switch in Decode depends on that
    // order. The map iterates in key order, so equal contents always give equal bytes.
    out.U8(static_cast<uint8_t>(value.index()));
    out.Str(key);
    if (const auto* i = std::get_if<int32_t>(&value)) out.U32(static_cast<uint32_t>(*i));
    if (const auto* f = std::get_if<float>(&value)) out.Float(*f);
    if (const auto* s = std::get_if<std::string>(&value)) out.Str(*s);
  }
  return std::move(out).Seal();
}

// Fills a map of its own, so a throw halfway through leaves the store's values as they were.
Values Decode(std::string_view bytes) {
  persist::Decoder in(bytes, kFormat);
  Values values;
  for (uint32_t i = 0; i < in.count(); ++i) {
    uint8_t tag = in.U8();
    std::string key = in.Str();
    PrefValue value;
    switch (tag) {
      case 0: value = static_cast<int32_t>(in.U32()); break;
      case 1: value = in.Float(); break;
      case 2: value = in.Str(); break;
      default: throw persist::FormatError("unknown type tag " + std::to_string(tag));
    }
    // Encode writes from a map and cannot repeat a key, so a repeat is treated as damage instead
    // of letting one of the two values win.
    if (!values.emplace(std::move(key), std::move(value)).second)
      throw persist::FormatError("file is damaged (a key appears twice)");
  }
  in.ExpectEnd();
  return values;
}

/// The store in the file, nullopt when there is none; a damaged or unreadable file throws the
/// reason.
std::optional<Values> LoadFile(const fs::path& path) {
  std::optional<std::string> bytes = persist::ReadWholeFile(path);
  if (!bytes) return std::nullopt;
  return Decode(*bytes);
}

struct Store {
  std::mutex mutex;
  Values values;
  bool loaded = false;
  bool dirty = false;
  bool memoryOnly = false;    // the file on disk could not be kept aside, so it is never replaced
  bool lostToDamage = false;  // the file was damaged and no backup could stand in for it

  void Load() {
    // Everything is reset before the file is read, so a reload drops unsaved changes. Setting
    // loaded up front means a damaged file is handled once, not again on each access.
    values.clear();
    dirty = false;
    loaded = true;
    memoryOnly = false;
    lostToDamage = false;
    const fs::path dir = Application::persistentDataPath();
    std::string damage;
    try {
      // A missing file is the normal first start: the store stays empty and the backup is not
      // consulted.
      if (auto v = LoadFile(dir / kFile)) values = std::move(*v);
      return;
    } catch (const std::exception& e) {
      damage = e.what();
    }
    std::string why;
    if (auto aside = persist::SetAside(dir / kFile, ".corrupt", why)) {
      Debug::LogError(std::string(kFile) + ": " + damage + "; kept aside as " + aside->filename().string());
    } else {
      // Whatever it holds (perhaps a newer build's store) must not be written over.
      memoryOnly = true;
      Debug::LogError(std::string(kFile) + ": " + damage + "; cannot be kept aside (" + why +
                      "), so the preferences run from memory and are not saved");
    }
    // Also runs when memoryOnly is set: the values then come from the backup, but SaveLocked
    // returns before it touches the disk.
    RestoreBackup(dir);
  }

  void RestoreBackup(const fs::path& dir) {
    std::string why;
    try {
      if (auto v = LoadFile(dir / kBackup)) {
        values = std::move(*v);
        Debug::LogWarning(std::string(kFile) + ": restored the preferences from " + kBackup);
        // Written back at once, so that a relaunch before the next save does not start empty.
        dirty = true;
        // No backup name is passed, so the backup just read stays in place. Should the write fail,
        // dirty stays set and the next Save tries again.
        SaveLocked(nullptr);
        return;
      }
      why = "file not found";
    } catch (const std::exception& e) {
      why = e.what();
    }
    lostToDamage = true;
    Debug::LogError(std::string(kFile) + ": no usable backup (" + kBackup + ": " + why +
                    "); starting with empty preferences");
  }

  /// Writes when dirty; `keepOldAs` names where the file being replaced goes.
  bool SaveLocked(const fs::path* keepOldAs) {
    // Comes before the memoryOnly test, so a store without changes reports success even when it
    // could not be written.
    if (!dirty) return true;
    if (memoryOnly) return false;
    try {
      persist::ReplaceFile(Application::persistentDataPath() / kFile, Encode(values), keepOldAs);
      // Cleared only once ReplaceFile has returned, so after a failure the changes still count as
      // unsaved.
      dirty = false;
      return true;
    } catch (const std::exception& e) {
      Debug::LogError(std::string(kFile) + ": cannot save (" + e.what() + ")");
      return false;
    }
  }

  void Set(std::string_view key, PrefValue value) {
    const auto* s = std::get_if<std::string>(&value);
    // Decoder::Str refuses such bytes, so a single bad string let in here would make the whole
    // file unreadable at the next load.
    if (!persist::IsValidUtf8(key) || (s && !persist::IsValidUtf8(*s))) {
      Debug::LogError(std::string(kFile) + ": ignored a key or value that is not UTF-8");
      return;
    }
    auto it = values.find(key);
    if (it == values.end()) {
      values.emplace(std::string(key), std::move(value));
    } else if (Same(it->second, value)) {
      return;
    } else {
      it->second = std::move(value);
    }
    dirty = true;
  }

  static bool Same(const PrefValue& a, const PrefValue& b) {
    // Bits, not ==: -0 must replace 0 and NaN must equal itself.
    const auto* fa = std::get_if<float>(&a);
    const auto* fb = std::get_if<float>(&b);
    // For example, 0 and -0 have the bits 0x00000000 and 0x80000000, so they count as different
    // here although == calls them equal.
    if (fa && fb) return std::bit_cast<uint32_t>(*fa) == std::bit_cast<uint32_t>(*fb);
    // Variants with different alternatives are unequal, so setting the float 1 over the int 1
    // replaces it and changes the key's type.
    return a == b;
  }
};

// Built at the first call, so preferences can be used from other static initialisers, whatever
// order those run in.
Store& TheStore() {
  static Store store;
  return store;
}

/// Runs `f` on the store under its lock, loading it first if nobody has yet.
template <class F>
auto WithStore(F&& f) {
  Store& store = TheStore();
  // The mutex is not recursive, so f must not call back into Preferences. The plain auto return
  // type hands results out by value, so no reference into the store outlives the lock.
  std::lock_guard lock(store.mutex);
  if (!store.loaded) store.Load();
  return f(store);
}

// The stored type must be exactly T: an int read through GetFloat gives the default and is not
// converted. D is a separate type so that a string_view default becomes a std::string only when it
// is needed.
template <class T, class D>
T GetOr(std::string_view key, D defaultValue) {
  return WithStore([&](Store& s) -> T {
    auto it = s.values.find(key);
    if (it != s.values.end())
      if (const T* v = std::get_if<T>(&it->second)) return *v;
    return T(defaultValue);
  });
}

}  // namespace

int Preferences::GetInt(std::string_view key, int defaultValue) { return GetOr<int32_t>(key, defaultValue); }
float Preferences::GetFloat(std::string_view key, float defaultValue) {
  return GetOr<float>(key, defaultValue);
}
std::string Preferences::GetString(std::string_view key, std::string_view defaultValue) {
  return GetOr<std::string>(key, defaultValue);
}

void Preferences::SetInt(std::string_view key, int value) {
  WithStore([&](Store& s) { s.Set(key, int32_t{value}); });
}
void Preferences::SetFloat(std::string_view key, float value) {
  WithStore([&](Store& s) { s.Set(key, value); });
}
void Preferences::SetString(std::string_view key, std::string_view value) {
  WithStore([&](Store& s) { s.Set(key, std::string(value)); });
}

bool Preferences::HasKey(std::string_view key) {
  return WithStore([&](Store& s) { return s.values.find(key) != s.values.end(); });
}

void Preferences::DeleteKey(std::string_view key) {
  WithStore([&](Store& s) {
    // Only a key that was really there marks the store dirty, so deleting an unknown one causes no
    // write.
    if (auto it = s.values.find(key); it != s.values.end()) {
      s.values.erase(it);
      s.dirty = true;
    }
  });
}

void Preferences::DeleteAll() {
  WithStore([&](Store& s) {
    if (s.values.empty()) return;
    s.values.clear();
    s.dirty = true;
  });
}

bool Preferences::Save() {
  return WithStore([&](Store& s) {
    // The file being replaced takes this name. With nothing to save, SaveLocked returns before
    // using it, so repeated saves do not push the older contents out of the backup.
    const fs::path backup = Application::persistentDataPath() / kBackup;
    return s.SaveLocked(&backup);
  });
}

bool Preferences::LostToDamage() {
  return WithStore([&](Store& s) { return s.lostToDamage; });
}

bool Preferences::MemoryOnly() {
  return WithStore([&](Store& s) { return s.memoryOnly; });
}

std::optional<PrefValue> Preferences::Get(std::string_view key) {
  // The return type is spelled out because the two returns have different types, from which a
  // lambda cannot deduce one.
  return WithStore([&](Store& s) -> std::optional<PrefValue> {
    auto it = s.values.find(key);
    if (it == s.values.end()) return std::nullopt;
    return it->second;
  });
}

// Copies the keys, in the map's sorted order, so the caller can go through them and change
// preferences without holding the lock.
std::vector<std::string> Preferences::Keys() {
  return WithStore([&](Store& s) {
    std::vector<std::string> keys;
    keys.reserve(s.values.size());
    for (const auto& entry : s.values) keys.push_back(entry.first);
    return keys;
  });
}

// Takes the lock itself instead of using WithStore, which would load the file twice if nobody had
// used the store yet.
void Preferences::Reload() {
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  store.Load();
}

}  // namespace engine
