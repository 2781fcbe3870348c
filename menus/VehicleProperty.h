#pragma once
// One truck's stored data: a row of the first-run writer's truck table and the garage's working
// copy of the truck on show. The save-file names of the fields are in kVehicleValueNames, in the
// order the truck files are written.
#include <array>
#include <vector>

#include "engine/Reflection.h"

namespace tg {
using namespace engine;

struct VehicleProperty {
  bool _unlocked = false;
  int _price = 0;
  bool _inGameMoney = false;
  int _selectedColor = 0;
  int _speed = 0;
  int _power = 0;
  int _brake = 0;
  int _gear = 0;
  int _speedUpgrade = 0;
  int _powerUpgrade = 0;
  int _brakeUpgrade = 0;
  int _maxSpeed = 0;
  int _maxPower = 0;
  int _maxBrake = 0;
  int _upgradeConstant = 1;
  std::vector<bool> _colors;
  float _service = 0;
  float _condition = 0;
  float _distanceTravelled = 0;

  void Reflect(FieldVisitor& v);
};

/// Save-file value names of a truck file, in the order written.
inline constexpr std::array<const char*, 19> kVehicleValueNames = {
    "Unlocked", "Price",        "InGameMoney",  "SelectedColor", "Speed",    "Power",    "Brake",
    "Gear",     "SpeedUpgrade", "PowerUpgrade", "BrakeUpgrade",  "MaxSpeed", "MaxPower", "MaxBrake",
    "UpgradeC", "Colors",       "Service",      "Condition",     "DT"};

}  // namespace tg
