/*
 * Registers eight behaviour types with the engine's type registry in one call; a new behaviour of
 * this group needs both its include and its Add line here.
 */
#include "game/SceneryTypes.h"

#include "engine/TypeInfo.h"
#include "game/AnimationAudio.h"
#include "game/AnimationOnOff.h"
#include "game/CamFix.h"
#include "game/ChangeMat.h"
#include "game/LightFlicker.h"
#include "game/Rotate.h"
#include "game/VehicleCameraController.h"
#include "game/VehicleViewConfig.h"

namespace tg {

void RegisterSceneryAndCameraTypes() {
  Types::Add<AnimationAudio>();
  Types::Add<AnimationOnOff>();
  Types::Add<LightFlicker>();
  Types::Add<Rotate>();
  Types::Add<VehicleCameraController>();
  Types::Add<VehicleViewConfig>();
  Types::Add<ChangeMat>();
  Types::Add<CamFix>();
}

}  // namespace tg
