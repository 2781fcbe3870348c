#pragma once
// Registration of the vehicle package's component types, for scene files and lookups by name.
namespace engine {

/// Registers every vehicle type with Types; the content layer calls it at start-up.
void RegisterVehicleTypes();

}  // namespace engine
