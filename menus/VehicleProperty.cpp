/*
 * Shows a truck record's members to a field visitor, each under its own member name.
 */
#include "menus/VehicleProperty.h"

namespace tg {

// These names differ from the save-file names in kVehicleValues: _upgradeConstant is "UpgradeC"
// there. A new member that must be both visited and saved needs an entry in each list.
void VehicleProperty::Reflect(FieldVisitor& v) {
  v.Field("_unlocked", _unlocked);
  v.Field("_price", _price);
  v.Field("_inGameMoney", _inGameMoney);
  v.Field("_selectedColor", _selectedColor);
  v.Field("_speed", _speed);
  v.Field("_power", _power);
  v.Field("_brake", _brake);
  v.Field("_gear", _gear);
  v.Field("_speedUpgrade", _speedUpgrade);
  v.Field("_powerUpgrade", _powerUpgrade);
  v.Field("_brakeUpgrade", _brakeUpgrade);
  v.Field("_maxSpeed", _maxSpeed);
  v.Field("_maxPower", _maxPower);
  v.Field("_maxBrake", _maxBrake);
  v.Field("_upgradeConstant", _upgradeConstant);
  v.Field("_colors", _colors);
  v.Field("_service", _service);
  v.Field("_condition", _condition);
  v.Field("_distanceTravelled", _distanceTravelled);
}

}  // namespace tg
