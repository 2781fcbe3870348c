#pragma once
// The level's main camera: four views of the player's truck (the cab, a smoothed chase view and
// two fixed views), cycled by the HUD's camera button, and the truck's rear-view mirrors. The
// camera is disabled in the scene until the truck is spawned; the truck's VehicleViewConfig
// hands it the view points.
#include "engine/Component.h"
#include "engine/Reflection.h"
#include "engine/render/Render.h"
#include "engine/ui/UISprite.h"
#include "engine/vehicle/VehicleController.h"
#include "game/ChangeMat.h"

namespace tg {
using namespace engine;

struct CameraSmoothFollowSettings {
  float distance = 10;
  float height = 5;
  float distanceConnected = 22;  // with a trailer coupled
  float viewHeightRatio = 0.5f;
  float heightDamping = 2;
  float rotationDamping = 3;
  bool followVelocity = true;
  float velocityDamping = 5;

  void Reflect(FieldVisitor& v) {
    v.Field("distance", distance);
    v.Field("height", height);
    v.Field("distanceConnected", distanceConnected);
    v.Field("viewHeightRatio", viewHeightRatio);
    v.Field("heightDamping", heightDamping);
    v.Field("rotationDamping", rotationDamping);
    v.Field("followVelocity", followVelocity);
    v.Field("velocityDamping", velocityDamping);
  }
};

class VehicleCameraController final : public Behaviour {
  ENGINE_TYPE(VehicleCameraController, Behaviour)

 public:
  enum class Mode { DriverView = 0, SmoothFollow = 1, Fixed1 = 2, Fixed2 = 3 };

  Mode mode = Mode::SmoothFollow;
  Ref<Transform> target;  // followed and looked at by the chase view
  Ref<Transform> targetDriverViewPosition;
  Ref<Transform> targetFixed1Position;
  Ref<Transform> targetFixed2Position;
  CameraSmoothFollowSettings smoothFollowSettings;
  Ref<Transform> m_transform;
  Mode m_prevMode = Mode::SmoothFollow;
  Ref<VehicleController> carScript;
  Ref<Camera> mirrorRight;
  Ref<Camera> mirrorLeft;
  Ref<ChangeMat> mirrorLC1;
  Ref<ChangeMat> mirrorLC2;  // only on trucks with a second left glass
  Ref<Transform> mirrorL2;
  Ref<UISprite> mirrorRightI;   // HUD frame of the right mirror
  Ref<UITexture> mirrorRightT;  // and its picture
  bool isConnected = false;     // a trailer is coupled
  Vector3 m_smoothLastPos{0, 0, 0};
  Vector3 m_smoothVelocity{0, 0, 0};
  float m_smoothTargetAngle = 0;  // degrees
  // The shake when the truck hits something (editor values): metres of shake per m/s of impact,
  // at most shakeMax, fading out over shakeTime seconds.
  float shakePerImpact = 0.04f;
  float shakeMax = 0.6f;
  float shakeTime = 0.5f;

  /// Camera button: the next view, cab view with the truck's interior.
  void changeCamera();
  /// Mirror button: shows or hides the right mirror.
  void changeMirrors();
  /// Applies the current mode's mirrors and interior, then restarts the chase smoothing.
  void ResetCamera();
  void ResetSmoothFollow();
  /// Shakes the view for an impact of `strength` m/s (the truck's impacts come here).
  void Shake(float strength);
  /// The shake's current amplitude in metres (0 when still).
  float shake() const { return shakeLeft_ > 0 && shakeTime > 0 ? shakeAmplitude_ * shakeLeft_ / shakeTime : 0.f; }

  static void Describe(TypeBuilder<VehicleCameraController>& t);
  void OnEnable() override;
  void OnDisable() override;
  void LateUpdate() override;
  void Reflect(FieldVisitor& v) override;

 private:
  void ShowLeftMirror(bool on);
  void FollowSmoothly(Transform& self, const Transform& followed);
  /// Transform::LookAt(target), with its rotation kept for the bits of the direction it looks in.
  void LookAtKept(Transform& self, Vector3 target);
  /// Takes last frame's shake off the view, and puts this frame's on.
  void Unshake(Transform& self);
  void ApplyShake(Transform& self);
  Ref<VehicleController> shaken_;  // the truck whose impacts shake the view
  // What the chase view worked out last, with the inputs it was worked out for: while the truck
  // drives straight on, the view keeps its rotation and heading from frame to frame.
  Quaternion headingOf_{1, 0, 0, 0};  // the view's rotation, and its Heading()
  float heading_ = 0;
  bool headingValid_ = false;
  float aheadFor_ = 0;  // a heading, and AngleAxis(heading, up) * forward
  Vector3 ahead_{0, 0, 1};
  bool aheadValid_ = false;
  Vector3 lookDir_{0, 0, 0};  // a direction looked in, and its LookRotation
  Quaternion look_{1, 0, 0, 0};
  bool lookValid_ = false;
  Quaternion lookSet_{1, 0, 0, 0};  // the local rotation that setting look_ left, on a root
  bool lookSetOnRoot_ = false;
  float shakeAmplitude_ = 0, shakeLeft_ = 0, shakeClock_ = 0;
  Vector3 shakeOffset_{0, 0, 0};
};

const EnumInfo& EnumInfoOf(VehicleCameraController::Mode);

}  // namespace tg
