/*
 * Reads and writes progress, settings, trucks and flags through tables that tie each stored value
 * to a record member. Read takes what the file holds, fills gaps from the backup copy and then
 * from first-run values, and writes the repaired result back, so even a read can touch the disk.
 * Store writes a whole record and, in an ordinary save, keeps the file it replaces as the next
 * backup. SetFirstRunValues should come before any read, or missing trucks fall back to default
 * records. Fuel is kept apart, in the preferences.
 */
#include "menus/PlayerFiles.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <type_traits>

#include "engine/Log.h"
#include "engine/persist/AtomicFile.h"
#include "engine/persist/Preferences.h"
#include "menus/PurchaseJournal.h"

namespace tg {
namespace {

namespace fs = std::filesystem;

// A save file can have two companions, the last good copy and a damaged file put aside; ClearAll
// deletes both along with it.
constexpr const char* kBackupSuffix = ".bak";
constexpr const char* kAsideSuffix = ".corrupt";

// Wraps the bare vector so that it has a member the slot tables can point to.
struct GameDataRecord {
  std::vector<bool> flags{false, false, false};
};

// These values are found by name, so their order does not matter to the file, unlike that of the
// unnamed tables below.
constexpr std::array<StoredValue<PlayerRecord>, 5> kPlayerValues = {{
    {PlayerFiles::kLastPosition, &PlayerRecord::lastPosition},
    {PlayerFiles::kCash, &PlayerRecord::cash},
    {PlayerFiles::kExperience, &PlayerRecord::experience},
    {PlayerFiles::kSelectedVehicle, &PlayerRecord::selectedVehicle},
    {PlayerFiles::kLevel, &PlayerRecord::level},
}};

// Unnamed values: the names only label them in the log.
constexpr std::array<StoredValue<SettingsRecord>, 4> kSettingsValues = {{
    {"music volume", &SettingsRecord::musicVolume},
    {"graphics level", &SettingsRecord::graphicsLevel},
    {"steering mode", &SettingsRecord::controller},
    {"music on", &SettingsRecord::musicOn},
}};

constexpr std::array<StoredValue<GameDataRecord>, 1> kGameDataValues = {{{"flags", &GameDataRecord::flags}}};

// Named values are looked up by their slot's name, unnamed ones by their position in the table.
enum class Layout { Named, Unnamed };

struct FirstRun {
  std::mutex mutex;
  std::vector<VehicleProperty> trucks;
  TransformData start;
};
// Built on first use, so it is ready however early it is called; callers lock its mutex before
// touching the values.
FirstRun& FirstRunValues() {
  static FirstRun values;
  return values;
}

// Raised by a repair and lowered by TakeRepairNotice.
std::atomic<bool> repairNotice{false};

// g++ 12 at -O3 walks every member-pointer alternative of the visit below against every record
// type and reports impossible out-of-bounds reads (a known false positive of -Warray-bounds).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
/// Sets the record's member from a stored value; false when the value is of the wrong type or
/// not a finite number.
template <class R>
bool Take(R& record, const StoredValue<R>& slot, const SaveValue& value) {
  return std::visit(
      [&](auto member) {
        using T = std::remove_reference_t<decltype(record.*member)>;
        // The type must match exactly: a whole number stored where a float belongs is refused, not
        // converted.
        const T* v = std::get_if<T>(&value);
        if (!v) return false;
        if constexpr (std::is_same_v<T, float>)
          if (!std::isfinite(*v)) return false;
        // Reached only after the checks, so a refused value leaves the member at what it held
        // before, which Read relies on for its first-run values.
        record.*member = *v;
        return true;
      },
      slot.member);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

template <class R>
SaveValue Give(const R& record, const StoredValue<R>& slot) {
  // The value is stored with the member's own type, which is the type Take will ask for.
  return std::visit([&](auto member) { return SaveValue(record.*member); }, slot.member);
}

template <class R>
std::optional<SaveValue> Lookup(const SaveFileReader& file, const StoredValue<R>& slot, std::size_t k, Layout layout) {
  // A file that failed to load counts as lacking every value.
  if (!file.loadError().empty()) return std::nullopt;
  if (layout == Layout::Unnamed) {
    try {
      // Unnamed values are counted from 1, so table index 0 reads value 1. A position that cannot
      // be read throws, which becomes an empty result here.
      return file.ReadUnnamed(k + 1);
    } catch (const SaveFileError&) {
      return std::nullopt;
    }
  }
  if (!file.Has(slot.name)) return std::nullopt;
  return file.Read(slot.name);
}

enum class Commit {
  KeepingBackup,  // keep the other values, and the file replaced as the last good copy
  Repair,         // keep the other values; the file replaced lacks values, so it is no good copy
  Replace,        // the whole file afresh
};

template <class R, std::size_t N>
void Store(const std::string& file, const std::array<StoredValue<R>, N>& table, const R& record, Layout layout,
           Commit commit) {
  SaveFileWriter w = SaveFileWriter::Open(file);
  for (const StoredValue<R>& slot : table) {
    if (layout == Layout::Unnamed)
      w.WriteUnnamed(Give(record, slot));
    else
      w.Write(slot.name, Give(record, slot));
  }
  if (commit == Commit::Replace) return w.CommitReplace();
  // The copy has to be requested before Commit, which replaces the file.
  if (commit == Commit::KeepingBackup) w.KeepPreviousAs(file + kBackupSuffix);
  w.Commit();
}

Commit Mode(bool replaceFile) { return replaceFile ? Commit::Replace : Commit::KeepingBackup; }

template <class R, std::size_t N>
R Read(const std::string& file, const std::array<StoredValue<R>, N>& table, const R& firstRun, Layout layout) {
  const SaveFileReader current = SaveFileReader::Open(file);
  R record = firstRun;
  // Holds table positions, both for values that are absent and for those Take refused, such as a
  // volume that is not finite.
  std::vector<std::size_t> lacking;
  for (std::size_t k = 0; k < N; ++k) {
    std::optional<SaveValue> v = Lookup(current, table[k], k, layout);
    if (!v || !Take(record, table[k], *v)) lacking.push_back(k);
  }
  // The usual way out: a complete file is neither repaired nor written.
  if (lacking.empty()) return record;

  // Each missing value from the last good copy if it holds it, else its first-run value (which
  // the record still has).
  const SaveFileReader backup = SaveFileReader::Open(file + kBackupSuffix);
  // Each lacking value ends up in one of these lists, which serve the log only; the record itself
  // is already filled by Take.
  std::vector<std::string> restored, reset;
  for (std::size_t k : lacking) {
    std::optional<SaveValue> v = Lookup(backup, table[k], k, layout);
    (v && Take(record, table[k], *v) ? restored : reset).push_back(table[k].name);
  }
  // A load error explains the whole file, so the lacking values are named only when the file did
  // load.
  std::string what = current.loadError();
  if (what.empty()) {
    what = "missing or unreadable";
    // With the first and last settings lacking, the text becomes "missing or unreadable music
    // volume, music on".
    for (std::size_t k : lacking) what += std::string(k == lacking.front() ? " " : ", ") + table[k].name;
  }
  std::string how;
  if (!restored.empty()) how = fmt::format("{} restored from the last good copy", fmt::join(restored, ", "));
  if (!reset.empty())
    how += fmt::format("{}{} set to first-run values", how.empty() ? "" : "; ", fmt::join(reset, ", "));
  Debug::LogWarning(fmt::format("{}: {}; {}", file, what, how));
  // Raised before the write is tried, so the notice also appears when the repair stays in memory
  // only.
  repairNotice = true;

  std::error_code ec;
  const fs::path path = SaveFile::Resolve(file);
  // Only a file that exists and could not be loaded is moved away. One that loads but has gaps
  // stays, so that Store can keep its other values.
  if (!current.loadError().empty() && fs::exists(fs::symlink_status(path, ec))) {
    std::string why;
    std::optional<fs::path> aside = persist::SetAside(path, kAsideSuffix, why);
    // If the damaged file cannot be moved, nothing is written over it and the caller still gets a
    // usable record.
    if (!aside) {
      Debug::LogError(fmt::format("{}: cannot be kept aside ({}); it is left as it is and its values are kept "
                                  "in memory only",
                                  file, why));
      return record;
    }
    Debug::LogWarning(fmt::format("{}: the damaged file is kept aside as {}", file, aside->filename().string()));
  }
  try {
    Store(file, table, record, layout, Commit::Repair);
  } catch (const std::exception& e) {
    // A failed write is only logged: the record is still returned, and the next read tries the
    // repair again.
    Debug::LogError(fmt::format("{}: the repaired file cannot be written ({})", file, e.what()));
  }
  return record;
}

}  // namespace

std::string PlayerFiles::VehicleFile(int index) { return "Vehicle" + std::to_string(index) + ".bytes"; }

void PlayerFiles::SetFirstRunValues(std::vector<VehicleProperty> trucks, TransformData start) {
  FirstRun& f = FirstRunValues();
  std::lock_guard lock(f.mutex);
  f.trucks = std::move(trucks);
  f.start = start;
}

PlayerRecord PlayerFiles::FirstRunPlayer() {
  FirstRun& f = FirstRunValues();
  std::lock_guard lock(f.mutex);
  PlayerRecord p;
  // Only the start position is supplied from outside; the other members keep the defaults of
  // PlayerRecord.
  p.lastPosition = f.start;
  return p;
}

VehicleProperty PlayerFiles::FirstRunVehicle(int index) {
  FirstRun& f = FirstRunValues();
  std::lock_guard lock(f.mutex);
  // An index without a truck, such as -1, or 3 when there are three trucks, gets a default record.
  if (index < 0 || static_cast<std::size_t>(index) >= f.trucks.size()) return {};
  return f.trucks[static_cast<std::size_t>(index)];
}

PlayerRecord PlayerFiles::ReadPlayer() { return Read(kPlayerData, kPlayerValues, FirstRunPlayer(), Layout::Named); }
void PlayerFiles::WritePlayer(const PlayerRecord& record, bool replaceFile) {
  Store(kPlayerData, kPlayerValues, record, Layout::Named, Mode(replaceFile));
}

SettingsRecord PlayerFiles::ReadSettings() {
  SettingsRecord s = Read(kSettings, kSettingsValues, SettingsRecord{}, Layout::Unnamed);
  // Limits the returned value only, so a stored 1.4 reads as 1.0 while the file keeps 1.4. Values
  // that are not finite were already refused by Take.
  s.musicVolume = std::clamp(s.musicVolume, 0.0f, 1.0f);
  return s;
}
void PlayerFiles::WriteSettings(const SettingsRecord& record, bool replaceFile) {
  Store(kSettings, kSettingsValues, record, Layout::Unnamed, Mode(replaceFile));
}

VehicleProperty PlayerFiles::ReadVehicle(int index) {
  return Read(VehicleFile(index), kVehicleValues, FirstRunVehicle(index), Layout::Named);
}
void PlayerFiles::WriteVehicle(int index, const VehicleProperty& record, bool replaceFile) {
  Store(VehicleFile(index), kVehicleValues, record, Layout::Named, Mode(replaceFile));
}

float PlayerFiles::ReadDistance(int index) { return ReadVehicle(index)._distanceTravelled; }
void PlayerFiles::WriteDistance(int index, float kilometres) {
  // The whole truck is read and written back, so its other values survive the change.
  VehicleProperty truck = ReadVehicle(index);
  truck._distanceTravelled = kilometres;
  WriteVehicle(index, truck, false);
}

std::vector<bool> PlayerFiles::ReadGameData() {
  return Read(kGameData, kGameDataValues, GameDataRecord{}, Layout::Unnamed).flags;
}
void PlayerFiles::WriteGameData(const std::vector<bool>& flags, bool replaceFile) {
  Store(kGameData, kGameDataValues, GameDataRecord{flags}, Layout::Unnamed, Mode(replaceFile));
}

float PlayerFiles::ReadFuel() {
  constexpr float kFull = 1.0f;
  std::optional<PrefValue> stored = Preferences::Get(kFuelKey);
  // No stored level is the normal first start, so it gives a full tank without a warning.
  if (!stored) return kFull;
  const float* level = std::get_if<float>(&*stored);
  if (!level || !std::isfinite(*level)) {
    Debug::LogWarning(fmt::format("Preference \"{}\" is not a number; it reads as a full tank", kFuelKey));
    return kFull;
  }
  // A stored -0.2 reads as 0 and 1.5 as 1; the preference itself is not corrected.
  const float clamped = std::clamp(*level, 0.0f, 1.0f);
  if (clamped != *level)
    Debug::LogWarning(fmt::format("Preference \"{}\" holds {} outside 0 to 1; it reads as {}", kFuelKey, *level, clamped));
  return clamped;
}

bool PlayerFiles::WriteFuel(float level) {
  // The level is stored as given, and ReadFuel applies the range. The result tells whether the
  // preferences were saved.
  Preferences::SetFloat(kFuelKey, level);
  return Preferences::Save();
}

// Reads and clears in one step, so one repair is reported to a single caller.
bool PlayerFiles::TakeRepairNotice() { return repairNotice.exchange(false); }

int PlayerFiles::CreditCash(int amount) {
  // Reading first lets any repair finish before the new total is written. After that only the cash
  // value is written.
  const int cash = SaturatingAdd(ReadPlayer().cash, amount);
  SaveFileWriter w = SaveFileWriter::Open(kPlayerData);
  w.Write(kCash, cash);
  w.KeepPreviousAs(std::string(kPlayerData) + kBackupSuffix);
  w.Commit();
  return cash;
}

bool PlayerFiles::ClearAll() {
  Preferences::DeleteAll();
  // The preferences go first, and a failure here leaves all the save files in place.
  if (!Preferences::Save()) {
    Debug::LogError("Clear data: the preferences could not be erased; the save files are kept");
    return false;
  }
  std::vector<std::string> files = {kPlayerData, kSettings, kGameData, kPurchaseJournal};
  std::size_t trucks = 0;
  {
    // The number of truck files is taken from the first-run list, and the lock is released before
    // the deleting starts.
    FirstRun& f = FirstRunValues();
    std::lock_guard lock(f.mutex);
    trucks = f.trucks.size();
  }
  for (std::size_t i = 0; i < trucks; ++i) files.push_back(VehicleFile(static_cast<int>(i)));
  bool all = true;
  for (const std::string& file : files)
    for (const std::string& name : {file, file + kBackupSuffix, file + kAsideSuffix}) {
      // Each deletion is tried on its own, so one failure does not stop the rest but makes the
      // result false.
      try {
        SaveFile::Delete(name);
      } catch (const SaveFileError& e) {
        Debug::LogError(std::string("Clear data: ") + e.what());
        all = false;
      }
    }
  Debug::Log("Clear data: the preferences and the save files are erased; the next start is a first run");
  return all;
}

int PlayerFiles::SaturatingAdd(int a, int b) {
  // Adding in the wider type avoids int overflow: 2147483600 + 100 gives 2147483700, which is then
  // limited to 2147483647.
  const long long sum = static_cast<long long>(a) + b;
  return static_cast<int>(std::clamp<long long>(sum, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace tg
