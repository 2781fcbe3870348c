/*
 * Copies this truck's view points, chase settings and owning VehicleController into the level's
 * camera controller. It does so in Awake, so that the camera has its truck before VehicleManager
 * enables it.
 */
#include "game/VehicleViewConfig.h"

#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/vehicle/VehicleController.h"
#include "game/VehicleCameraController.h"

namespace tg {

ENGINE_DEFINE_TYPE(VehicleViewConfig)

void VehicleViewConfig::Describe(TypeBuilder<VehicleViewConfig>& t) {
  t.Method("SetCameraSettings", &VehicleViewConfig::SetCameraSettings);
}

void VehicleViewConfig::Awake() { SetCameraSettings(); }

void VehicleViewConfig::SetCameraSettings() {
  // The controller waits disabled in the level until the truck exists, so inactive ones count.
  auto* camera = gameObject().engine().FindObjectOfType<VehicleCameraController>(true);
  if (!camera) return;
  camera->target = lookAtPoint;
  camera->targetDriverViewPosition = driverView;
  camera->targetFixed1Position = fixedPosition1;
  camera->targetFixed2Position = fixedPosition2;
  // Only these three chase settings vary by truck; the others, such as the distance with a
  // trailer, keep the camera's own values.
  camera->smoothFollowSettings.distance = viewDistance;
  camera->smoothFollowSettings.height = viewHeight;
  camera->smoothFollowSettings.rotationDamping = viewDamping;
  // The camera reads this in its OnEnable to find mirrors and subscribe to impacts, so a later
  // change reaches those only when it is enabled again.
  camera->carScript = gameObject().GetComponentInParent<VehicleController>();
}

void VehicleViewConfig::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("lookAtPoint", lookAtPoint);
  v.Field("driverView", driverView);
  v.Field("fixedPosition1", fixedPosition1);
  v.Field("fixedPosition2", fixedPosition2);
  v.Field("viewDistance", viewDistance);
  v.Field("viewHeight", viewHeight);
  v.Field("viewDamping", viewDamping);
}

}  // namespace tg
