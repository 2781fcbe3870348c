/*
 * Puts five component types into the Types registry in one call, after which they can be found
 * there.
 */
#include "engine/render/RenderTypes.h"

#include "engine/TypeInfo.h"
#include "engine/render/Animation.h"
#include "engine/render/Render.h"

namespace engine {

void RegisterRenderTypes() {
  Types::Add<Camera>();
  Types::Add<Light>();
  Types::Add<MeshRenderer>();
  Types::Add<LineRenderer>();
  Types::Add<Animation>();
}

}  // namespace engine
