#pragma once
// Registration of the physics component types, for scene files and lookups by name.
namespace engine {

/// Registers every physics type with Types; the content layer calls it at start-up.
void RegisterPhysicsTypes();

}  // namespace engine
