/*
 * Adds the vehicle package's components to Types in one call; a new component type of the package
 * needs its own Add line here too.
 */
#include "engine/vehicle/VehicleTypes.h"

#include "engine/TypeInfo.h"
#include "engine/vehicle/TrailerController.h"
#include "engine/vehicle/VehicleController.h"

namespace engine {

void RegisterVehicleTypes() {
  Types::Add<VehicleController>();
  Types::Add<VehicleDashboard>();
  Types::Add<SteeringInput>();
  Types::Add<TouchDrivingControls>();
  Types::Add<PedalButton>();
  Types::Add<TrailerController>();
  Types::Add<WheelCollider>();
  Types::Add<WheelBehaviour>();
}

}  // namespace engine
