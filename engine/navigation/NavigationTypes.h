#pragma once
// Registration of the navigation component types, for scene files and lookups by name.
namespace engine {

/// Registers NavMeshSurface and NavMeshBuilder with Types; the content layer calls it at start-up.
void RegisterNavigationTypes();

}  // namespace engine
