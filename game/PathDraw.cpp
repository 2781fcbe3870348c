#include "game/PathDraw.h"

#include "game/GameVariables.h"

namespace tg {

ENGINE_DEFINE_TYPE(PathDraw)

namespace {
// Whether `drawn` is `corners` moved by `offset`, to the bit.
bool Holds(const std::vector<Vector3>& drawn, const std::vector<Vector3>& corners, Vector3 offset) {
  if (drawn.size() != corners.size()) return false;
  for (std::size_t i = 0; i < drawn.size(); ++i)
    if (!SameBits(drawn[i], corners[i] + offset)) return false;
  return true;
}
}  // namespace

void PathDraw::Reflect(FieldVisitor& v) {
  v.Field("mapOn", mapOn);
  v.Field("target", target);
  v.Field("start", start);
  v.Field("path", path.corners);
  v.Field("elapsed", elapsed);
  v.Field("r", r);
  v.Field("pathOffset", pathOffset);
}

void PathDraw::Start() {
  path.ClearCorners();
  elapsed = 0;
  mapOn = false;
  VehicleController* truck = GameVariables::carController.get();
  if (!truck) return;
  start = &truck->transform();
  // The map camera hangs high above the truck, looking straight down.
  transform().SetParent(&truck->transform(), false);
  transform().SetLocalPosition({0, 500, 0});
  transform().SetLocalRotation(AngleAxis(90, Vec3::right));
  if (auto* camera = gameObject().GetComponent<Camera>()) camera->SetEnabled(true);
}

void PathDraw::Replan() {
  Transform* from = start.get();
  Transform* to = target.get();
  if (!from || !to) return;
  NavMeshHit hit;
  if (NavMesh::SamplePosition(from->position(), hit, kSearchRadius, kAllAreas))
    NavMesh::CalculatePath(hit.position, to->position(), kAllAreas, path);
}

void PathDraw::Update() {
  if (!mapOn) return;
  elapsed += Time::deltaTime();
  if (elapsed > 1) {
    elapsed -= 1;
    Replan();
  }
  if (LineRenderer* line = r.get()) {
    // Between re-plans the line already holds these points, to the bit: nothing to write.
    if (Holds(line->positions(), path.corners, pathOffset)) return;
    line->SetPositionCount(static_cast<int>(path.corners.size()));
    for (std::size_t i = 0; i < path.corners.size(); ++i) line->SetPosition(static_cast<int>(i), path.corners[i] + pathOffset);
  }
}

}  // namespace tg
