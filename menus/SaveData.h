#pragma once
// The first-run writer. When its object is created it writes the initial save files if the
// store has not been initialised yet ("Version" is not 1), makes sure the fuel level and the
// payout-doubling entry exist, and copies the stored fuel level into the level registry. It is
// the first object of the menu scene, so it runs at every launch before any screen reads a file.
#include <vector>

#include "engine/Component.h"
#include "engine/Transform.h"
#include "menus/VehicleProperty.h"

namespace tg {

/// Name of the one-value entry that holds the payout-doubling switch.
inline constexpr const char* kPayoutDoublingEntry = "DoublePayout";

class SaveData final : public Behaviour {
  ENGINE_TYPE(SaveData, Behaviour)

 public:
  std::vector<VehicleProperty> _vehicles;  // the truck table, in garage order
  Ref<Transform> _lastPosition;            // the truck's first start position

  void Awake() override;
  /// Writes "Vehicle<i>.bytes" for every row of the truck table.
  void VehicleData();
  /// Writes "GameData.bytes" and "Settings.bytes" with their first-run values.
  void GameData();
  /// Writes "PlayerData.bytes" with its first-run values.
  void PlayerData();

  void Reflect(FieldVisitor& v) override;

 private:
  void CheckFiles();
  TransformData StartPosition() const;
};

}  // namespace tg
