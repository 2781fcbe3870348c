/*
 * Start negates x in the camera's default projection, and the two render hooks, registered by
 * name, set and clear a global culling flag. They must run in pairs, or other cameras would draw
 * with inverted culling.
 */
#include "game/CamFix.h"

#include <glm/gtc/matrix_transform.hpp>

#include "engine/GameObject.h"

namespace tg {

ENGINE_DEFINE_TYPE(CamFix)

void CamFix::Describe(TypeBuilder<CamFix>& t) {
  t.Method("OnPreRender", &CamFix::OnPreRender);
  t.Method("OnPostRender", &CamFix::OnPostRender);
}

void CamFix::Start() {
  if (Camera* own = gameObject().GetComponent<Camera>()) cam = own;
  if (!cam) return;
  cam->ResetWorldToCameraMatrix();
  cam->ResetProjectionMatrix();
  cam->SetProjectionMatrix(cam->DefaultProjection() * glm::scale(glm::mat4(1.0f), Vector3(-1, 1, 1)));
}

void CamFix::OnPreRender() { Graphics::invertCulling = true; }

void CamFix::OnPostRender() { Graphics::invertCulling = false; }

void CamFix::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("cam", cam);
}

}  // namespace tg
