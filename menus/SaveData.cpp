#include "menus/SaveData.h"

#include <string>

#include "engine/Engine.h"
#include "engine/persist/Preferences.h"
#include "engine/persist/SaveFile.h"
#include "game/GameVariables.h"

namespace tg {

ENGINE_DEFINE_TYPE(SaveData)

void SaveData::Reflect(FieldVisitor& v) {
  v.Field("_vehicles", _vehicles);
  v.Field("_lastPosition", _lastPosition);
}

void SaveData::Awake() {
  Engine::Current().UnloadUnusedAssets();
  // A failure in any write throws out of here before "Version" is set, so the whole first-run
  // write is repeated at the next start.
  if (Preferences::GetInt("Version") != 1) {
    VehicleData();
    GameData();
    PlayerData();
    Preferences::SetInt("Version", 1);
  }
  if (!Preferences::HasKey("Fuel")) Preferences::SetFloat("Fuel", 1.0f);
  if (!SaveFile::EntryExists(kPayoutDoublingEntry)) SaveFile::SaveEntry(kPayoutDoublingEntry, false);
  Preferences::Save();
  GameVariables::fuelInput = Preferences::GetFloat("Fuel");
}

void SaveData::VehicleData() {
  for (std::size_t i = 0; i < _vehicles.size(); ++i) {
    const VehicleProperty& row = _vehicles[i];
    SaveFileWriter w = SaveFileWriter::Open("Vehicle" + std::to_string(i) + ".bytes");
    const SaveValue values[] = {row._unlocked,     row._price,        row._inGameMoney,  row._selectedColor,
                                row._speed,        row._power,        row._brake,        row._gear,
                                row._speedUpgrade, row._powerUpgrade, row._brakeUpgrade, row._maxSpeed,
                                row._maxPower,     row._maxBrake,     row._upgradeConstant, row._colors,
                                row._service,      row._condition,    row._distanceTravelled};
    static_assert(std::size(values) == kVehicleValueNames.size());
    for (std::size_t k = 0; k < kVehicleValueNames.size(); ++k) w.Write(kVehicleValueNames[k], values[k]);
    // The first-run write starts the file afresh, so that a damaged file left by an earlier
    // install is replaced rather than blocking every later start.
    w.CommitReplace();
  }
}

void SaveData::GameData() {
  SaveFileWriter game = SaveFileWriter::Open("GameData.bytes");
  game.WriteUnnamed(std::vector<bool>{false, false, false});
  game.CommitReplace();

  SaveFileWriter settings = SaveFileWriter::Open("Settings.bytes");
  settings.WriteUnnamed(1.0f);  // music volume
  settings.WriteUnnamed(1);     // graphics level: MEDIUM
  settings.WriteUnnamed(0);     // controller: STEERING
  settings.WriteUnnamed(true);  // music on
  settings.CommitReplace();
}

void SaveData::PlayerData() {
  TransformData start;
  if (Transform* t = _lastPosition.get()) {
    start.position = t->position();
    start.rotation = t->rotation();
    start.scale = t->localScale();
  }
  SaveFileWriter w = SaveFileWriter::Open("PlayerData.bytes");
  w.Write("LastPosition", start);
  w.Write("Cash", 0);
  w.Write("Experience", 0);
  w.Write("SelectedVehicle", 0);
  w.Write("Level", 1);
  w.CommitReplace();
}

}  // namespace tg
