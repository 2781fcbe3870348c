/*
 * Puts the surface and builder types into Types, one Add call apiece.
 */
#include "engine/navigation/NavigationTypes.h"

#include "engine/TypeInfo.h"
#include "engine/navigation/NavMesh.h"

namespace engine {

void RegisterNavigationTypes() {
  Types::Add<NavMeshSurface>();
  Types::Add<NavMeshBuilder>();
}

}  // namespace engine
