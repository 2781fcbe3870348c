#include "menus/SaveData.h"

#include <string>

#include "engine/Engine.h"
#include "engine/persist/Preferences.h"
#include "engine/Log.h"
#include "engine/persist/AtomicFile.h"
#include "engine/persist/SaveFile.h"
#include "game/GameVariables.h"
#include "menus/PlayerFiles.h"

namespace tg {

ENGINE_DEFINE_TYPE(SaveData)

void SaveData::Reflect(FieldVisitor& v) {
  v.Field("_vehicles", _vehicles);
  v.Field("_lastPosition", _lastPosition);
}

void SaveData::Awake() {
  Engine::Current().UnloadUnusedAssets();
  PlayerFiles::SetFirstRunValues(_vehicles, StartPosition());
  // A failure in any write throws out of here before "Version" is set, so the whole first-run
  // write is repeated at the next start.
  if (Preferences::GetInt(PlayerFiles::kVersionKey) != 1) {
    if (Preferences::LostToDamage()) {
      // A damaged store is no fresh install: the save files that read whole are the player's
      // progress, and only the preferences start again.
      Debug::LogWarning("SaveData: the preferences were lost; the save files are kept");
      CheckFiles();
    } else {
      // Until "Version" is saved the whole write is repeated at every start, so the files need
      // their fsyncs only before that: made together, the directory is synced once, not per file.
      persist::DeferredSync batch;
      VehicleData();
      GameData();
      PlayerData();
      batch.Finish();
    }
    Preferences::SetInt(PlayerFiles::kVersionKey, 1);
  } else {
    CheckFiles();
  }
  if (!Preferences::HasKey(PlayerFiles::kFuelKey)) Preferences::SetFloat(PlayerFiles::kFuelKey, 1.0f);
  if (!SaveFile::EntryExists(kPayoutDoublingEntry)) SaveFile::SaveEntry(kPayoutDoublingEntry, false);
  Preferences::Save();
  GameVariables::fuelInput = PlayerFiles::ReadFuel();
}

void SaveData::CheckFiles() {
  // Reading repairs what is missing or damaged, file by file.
  for (std::size_t i = 0; i < _vehicles.size(); ++i) PlayerFiles::ReadVehicle(static_cast<int>(i));
  PlayerFiles::ReadGameData();
  PlayerFiles::ReadSettings();
  PlayerFiles::ReadPlayer();
}

TransformData SaveData::StartPosition() const {
  TransformData start;
  if (Transform* t = _lastPosition.get()) {
    start.position = t->position();
    start.rotation = t->rotation();
    start.scale = t->localScale();
  }
  return start;
}

// The first-run write starts each file afresh, so that a damaged file left by an earlier install
// is replaced rather than blocking every later start.

void SaveData::VehicleData() {
  for (std::size_t i = 0; i < _vehicles.size(); ++i)
    PlayerFiles::WriteVehicle(static_cast<int>(i), _vehicles[i], true);
}

void SaveData::GameData() {
  PlayerFiles::WriteGameData({false, false, false}, true);
  PlayerFiles::WriteSettings(SettingsRecord{}, true);
}

void SaveData::PlayerData() { PlayerFiles::WritePlayer(PlayerFiles::FirstRunPlayer(), true); }

}  // namespace tg
