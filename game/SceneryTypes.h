#pragma once
// Registration of the scenery behaviours and the camera and mirror behaviours, for scene files
// and lookups by name.
namespace tg {

/// Registers AnimationAudio, AnimationOnOff, LightFlicker, Rotate, VehicleCameraController,
/// VehicleViewConfig, ChangeMat and CamFix with Types; the content layer calls it at start-up.
void RegisterSceneryAndCameraTypes();

}  // namespace tg
