#pragma once
// One truck's stored data: a row of the first-run writer's truck table and the garage's working
// copy of the truck on show. kVehicleValues maps the truck file's value names to its members.
#include <array>
#include <variant>
#include <vector>

#include "engine/Reflection.h"
#include "engine/persist/SaveFile.h"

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

/// One stored value of a record: its save-file name and the member that holds it.
template <class Record>
struct StoredValue {
  using Member = std::variant<bool Record::*, int Record::*, float Record::*, std::vector<bool> Record::*,
                              TransformData Record::*>;
  const char* name;
  Member member;
};

/// The truck file's values, in the order they are written: the one table from save-file names to
/// the record's members. Readers, writers and the first-run writer all go through it.
inline constexpr std::array<StoredValue<VehicleProperty>, 19> kVehicleValues = {{
    {"Unlocked", &VehicleProperty::_unlocked},
    {"Price", &VehicleProperty::_price},
    {"InGameMoney", &VehicleProperty::_inGameMoney},
    {"SelectedColor", &VehicleProperty::_selectedColor},
    {"Speed", &VehicleProperty::_speed},
    {"Power", &VehicleProperty::_power},
    {"Brake", &VehicleProperty::_brake},
    {"Gear", &VehicleProperty::_gear},
    {"SpeedUpgrade", &VehicleProperty::_speedUpgrade},
    {"PowerUpgrade", &VehicleProperty::_powerUpgrade},
    {"BrakeUpgrade", &VehicleProperty::_brakeUpgrade},
    {"MaxSpeed", &VehicleProperty::_maxSpeed},
    {"MaxPower", &VehicleProperty::_maxPower},
    {"MaxBrake", &VehicleProperty::_maxBrake},
    {"UpgradeC", &VehicleProperty::_upgradeConstant},
    {"Colors", &VehicleProperty::_colors},
    {"Service", &VehicleProperty::_service},
    {"Condition", &VehicleProperty::_condition},
    {"DT", &VehicleProperty::_distanceTravelled},
}};

/// Save-file value names of a truck file, in the order written.
inline constexpr std::array<const char*, kVehicleValues.size()> kVehicleValueNames = [] {
  std::array<const char*, kVehicleValues.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kVehicleValues[i].name;
  return names;
}();

}  // namespace tg
