#pragma once
// The game's touch controls around the vehicle package: the dashboard buttons with the gear
// lever, the on-screen steering wheel and the wiper animation's events.
#include "engine/Audio.h"
#include "engine/Component.h"
#include "engine/ui/UIProgressBar.h"
#include "engine/ui/UISprite.h"
#include "engine/vehicle/VehicleController.h"

namespace tg {
using namespace engine;

class DashboardButton final : public Behaviour {
  ENGINE_TYPE(DashboardButton, Behaviour)

 public:
  enum class ButtonType { Start = 0, Headlights = 1, LeftIndicator = 2, RightIndicator = 3, Hazard = 4, Gear = 5, Wipers = 6 };

  ButtonType _buttonType = ButtonType::Start;
  Ref<UIProgressBar> selectedGearBar;
  Ref<VehicleController> carController;
  int gearDirection = 0;
  /// Seconds until the lever moves again. The button's Update rests while it is not above 0:
  /// code that sets it starts it with StartCooldown() (a field set by name wakes the button).
  float gearChangeCooldown = 0;

  static constexpr float kGearCooldown = 0.5f;

  void OnClicked();
  void OnClick();
  void OnDrag(Vector2 delta);
  void OnDragOver(GameObject* obj);
  void ChangeGear();
  void ToggleGear();
  void OnClickHorn();
  void OffClickHorn();
  /// Starts the lever's cooldown of kGearCooldown seconds.
  void StartCooldown();

  static void Describe(TypeBuilder<DashboardButton>& t);
  void Awake() override;
  void Update() override;
  void OnDisable() override;
  void Reflect(FieldVisitor& v) override;
};
const EnumInfo& EnumInfoOf(DashboardButton::ButtonType);

class SteeringWheelController final : public SteeringInput {
  ENGINE_TYPE(SteeringWheelController, SteeringInput)

 public:
  float maxAngle = 500;
  float wheelFreeSpeed = 10;
  float centerDeadZoneRadius = 5;
  float defaultAlpha = 0.5f;
  float activeAlpha = 1;
  bool Interactable = true;
  float input = 0;
  float wheelAngle = 0;
  float wheelTempAngle = 0, wheelNewAngle = 0;
  bool isHold = false;
  Vector2 wheelCenter{0, 0}, touchPos{0, 0};
  Ref<Transform> wheelRect;
  Color col;
  Ref<UISprite> sprite;

  void OnPress(bool isPressed);
  void OnDrag();
  void OnDragEnd();
  float GetInput() const;
  bool isPressed() const { return isHold; }
  float SteeringValue() const override { return input; }

  static void Describe(TypeBuilder<SteeringWheelController>& t);
  void Start() override;
  void Update() override;
  void Reflect(FieldVisitor& v) override;

 private:
  /// The finger's angle from straight up around the wheel centre, 0 to 180 degrees.
  float FingerAngle(Vector2 finger) const;
  // The wheel's turn, and normalised as its transform keeps it, and its input, with the angle
  // and the lock they were taken for.
  Quaternion turn_{1, 0, 0, 0}, turnKept_{1, 0, 0, 0};
  float turnFor_ = 0;
  bool turnValid_ = false;
  float input_ = 0, inputFor_ = 0, inputLock_ = 0;
  bool inputValid_ = false;
};

class WiperControl final : public Behaviour {
  ENGINE_TYPE(WiperControl, Behaviour)

 public:
  Ref<AudioClip> wiperUp, wiperDown;
  Ref<VehicleController> carScript;

  void playUp();
  void playDown();
  void offWiper();

  static void Describe(TypeBuilder<WiperControl>& t);
  void Start() override;
  void Reflect(FieldVisitor& v) override;
};

}  // namespace tg
