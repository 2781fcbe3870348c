#pragma once
// The player's save files in one place: their names, the names of their values and of the
// preference keys beside them, and typed readers and writers for the player data, the settings
// and the truck files.
//
// Readers never fail. A file that is missing or damaged, or a value in it that is missing, of the
// wrong type or not a finite number, is repaired: a damaged file is kept aside as
// "<file>.corrupt", each value it lacks comes from the last good copy ("<file>.bak", kept by every
// write) or else from its first-run value, and the repaired file is written back. A damaged file
// that cannot be kept aside is never written over; its values then live in memory only. Each
// repair is logged, and the player is told once (TakeRepairNotice).
//
// Writers keep every other value of their file and the file they replace as its last good copy;
// with `replaceFile` (the first-run write) the file is written afresh instead, whatever it held.
// A failure throws SaveFileError and leaves the file as it was (a damaged one too, unless
// replaced).
#include <string>
#include <vector>

#include "engine/persist/SaveFile.h"
#include "menus/VehicleProperty.h"

namespace tg {

/// "PlayerData.bytes".
struct PlayerRecord {
  TransformData lastPosition;
  int cash = 0;
  int experience = 0;
  int selectedVehicle = 0;
  int level = 1;
};

/// "Settings.bytes", four unnamed values in this order.
struct SettingsRecord {
  float musicVolume = 1.0f;
  int graphicsLevel = 1;  // MEDIUM
  int controller = 0;     // 0 steering wheel, 1 buttons, 2 tilt
  bool musicOn = true;
};

class PlayerFiles {
 public:
  static constexpr const char* kPlayerData = "PlayerData.bytes";
  static constexpr const char* kSettings = "Settings.bytes";
  static constexpr const char* kGameData = "GameData.bytes";
  /// "Vehicle" + number + ".bytes".
  static std::string VehicleFile(int index);

  // Values of "PlayerData.bytes", in the order the first-run writer writes them.
  static constexpr const char* kLastPosition = "LastPosition";
  static constexpr const char* kCash = "Cash";
  static constexpr const char* kExperience = "Experience";
  static constexpr const char* kSelectedVehicle = "SelectedVehicle";
  static constexpr const char* kLevel = "Level";
  /// The truck's odometer, in its own file.
  static constexpr const char* kDistance = "DT";

  // Preference keys.
  static constexpr const char* kVersionKey = "Version";
  static constexpr const char* kFuelKey = "Fuel";
  static constexpr const char* kDoneFirstMissionKey = "done_first_mission";

  /// What the player is told once after a repair.
  static constexpr const char* kRepairNotice = "SOME SAVED DATA WAS DAMAGED AND HAS BEEN RESTORED";

  /// The first-run values a repair falls back on: the truck table and the truck's first start
  /// position. The first-run writer sets them at every launch.
  static void SetFirstRunValues(std::vector<VehicleProperty> trucks, TransformData start);
  static PlayerRecord FirstRunPlayer();
  static VehicleProperty FirstRunVehicle(int index);

  static PlayerRecord ReadPlayer();
  static void WritePlayer(const PlayerRecord& record, bool replaceFile = false);
  static SettingsRecord ReadSettings();
  static void WriteSettings(const SettingsRecord& record, bool replaceFile = false);
  static VehicleProperty ReadVehicle(int index);
  static void WriteVehicle(int index, const VehicleProperty& record, bool replaceFile = false);
  /// The truck's odometer alone.
  static float ReadDistance(int index);
  static void WriteDistance(int index, float kilometres);
  /// "GameData.bytes": one unnamed array of three booleans.
  static std::vector<bool> ReadGameData();
  static void WriteGameData(const std::vector<bool>& flags, bool replaceFile = false);

  /// The fuel level carried between drives, 0 to 1: a stored value outside that range is
  /// clamped, a non-number reads as a full tank.
  static float ReadFuel();
  /// Sets and flushes the preference; false if the store could not be saved.
  static bool WriteFuel(float level);

  /// Adds `amount` to the stored cash (held at the int limits) in one commit of "Cash" alone, the
  /// file's other values and its last good copy kept: a kill leaves the cash before or after,
  /// never between. Returns the new stored cash; throws SaveFileError and leaves the file as it
  /// was when it cannot be written.
  static int CreditCash(int amount);

  /// Erases the player's stored state so that the next start is a first run: the preference
  /// store first (its "Version" gone, the next start rewrites every file even if a kill stops the
  /// rest), then the save files of the data directory with their last good and damaged copies
  /// and a pending purchase. False, logged, when something could not be removed.
  static bool ClearAll();

  /// True once after any repair since the last call: the screen that shows it tells the player.
  static bool TakeRepairNotice();

  /// a + b, held at the int limits instead of wrapping.
  static int SaturatingAdd(int a, int b);
};

}  // namespace tg
