/*
 * Dashboard buttons and wiper events act on the truck held in GameVariables, while the steering
 * wheel keeps its own angle and offers it as an input from -1 to 1. Lever gestures only move the
 * progress bar and start a cooldown; ChangeGear reads the bar and passes the gear to the truck.
 * The wheel's press and drag handlers only record the finger, and Update turns that into angle,
 * rotation and input. Awake and Start copy the truck reference, so GameVariables must hold the
 * truck by then.
 */
#include "game/DrivingControls.h"

#include <cmath>

#include "engine/Time.h"
#include "engine/render/Animation.h"
#include "engine/ui/UIInput.h"
#include "engine/ui/UIRoot.h"
#include "engine/ui/UIWidget.h"
#include "game/GameVariables.h"

namespace tg {

ENGINE_DEFINE_TYPE(DashboardButton)
ENGINE_DEFINE_TYPE(SteeringWheelController)
ENGINE_DEFINE_TYPE(WiperControl)

const EnumInfo& EnumInfoOf(DashboardButton::ButtonType) {
  // The numbers and names must stay in step with the enum in the header.
  static const EnumInfo info{"ButtonType",
                             {{0, "Start"},
                              {1, "Headlights"},
                              {2, "LeftIndicator"},
                              {3, "RightIndicator"},
                              {4, "Hazard"},
                              {5, "Gear"},
                              {6, "Wipers"}}};
  return info;
}

// Dashboard buttons ------------------------------------------------------------------------------

void DashboardButton::Describe(TypeBuilder<DashboardButton>& t) {
  t.Method("OnClicked", &DashboardButton::OnClicked)
      .Method("OnClick", &DashboardButton::OnClick)
      .Method("OnDrag", &DashboardButton::OnDrag)
      .Method("OnDragOver", &DashboardButton::OnDragOver)
      .Method("ChangeGear", &DashboardButton::ChangeGear)
      .Method("ToggleGear", &DashboardButton::ToggleGear)
      .Method("OnClickHorn", &DashboardButton::OnClickHorn)
      .Method("OffClickHorn", &DashboardButton::OffClickHorn);
}

void DashboardButton::Reflect(FieldVisitor& v) {
  v.Field("_buttonType", _buttonType);
  v.Field("selectedGearBar", selectedGearBar);
  v.Field("carController", carController);
  v.Field("gearDirection", gearDirection);
  v.Field("gearChangeCooldown", gearChangeCooldown);
  // A field set by name may start a cooldown.
  Wake();
}

void DashboardButton::Awake() {
  carController = GameVariables::carController;
  if (_buttonType == ButtonType::Gear) selectedGearBar = gameObject().GetComponent<UIProgressBar>();
}

void DashboardButton::Update() {
  if (gearChangeCooldown > 0) {
    // Unscaled time is used, so the cooldown runs on at the same pace when game time is slowed or
    // stopped. The pass that reaches 0 still returns; the next one rests.
    gearChangeCooldown = std::max(0.f, gearChangeCooldown - Time::unscaledDeltaTime());
    return;
  }
  // Nothing to count down until a cooldown starts (StartCooldown, or the field set by name).
  Rest(Phase::Update);
}

void DashboardButton::StartCooldown() {
  gearChangeCooldown = kGearCooldown;
  Wake();
}

void DashboardButton::OnDisable() {
  VehicleController* truck = carController.get();
  // Taking the lever away also ends the semi-automatic mode that ChangeGear switched on, but only
  // while the player has control.
  if (_buttonType == ButtonType::Gear && truck && truck->canControl) truck->semiAutomaticGear = false;
}

void DashboardButton::OnClicked() {
  VehicleController* truck = carController.get();
  if (!truck) return;
  // The wipers are the one button here that works while the truck cannot be controlled.
  if (!truck->canControl && _buttonType != ButtonType::Wipers) return;
  auto indicator = [truck](IndicatorState state) {
    // Pressing the active indicator again turns it off; pressing another replaces it at once, so
    // Left then Hazard gives All.
    truck->indicators = truck->indicators == state ? IndicatorState::Off : state;
  };
  switch (_buttonType) {
    case ButtonType::Start: truck->ToggleEngine(); break;
    case ButtonType::Headlights:
      // Presses cycle through low beam, low and high beam together, then both off.
      if (!truck->lowBeam) {
        truck->lowBeam = true;
      } else if (!truck->highBeam) {
        truck->highBeam = true;
      } else {
        truck->lowBeam = false;
        truck->highBeam = false;
      }
      break;
    case ButtonType::LeftIndicator: indicator(IndicatorState::Left); break;
    case ButtonType::RightIndicator: indicator(IndicatorState::Right); break;
    case ButtonType::Hazard: indicator(IndicatorState::All); break;
    case ButtonType::Wipers:
      if (truck->wipersOn) {
        // Only the switch goes off: the sweep under way finishes, and its end (offWiper) stops
        // the arms.
        truck->wipersOn = false;
      } else {
        truck->SetWipers(true);
        if (Animation* wiper = truck->wiperAnimation.get()) wiper->Play("wiper");
      }
      break;
    case ButtonType::Gear: break;  // the lever answers to its own gestures
  }
}

void DashboardButton::OnClick() {
  if (_buttonType == ButtonType::Gear) ToggleGear();
}

void DashboardButton::OnDragOver(GameObject*) {
  if (_buttonType == ButtonType::Gear) ToggleGear();
}

void DashboardButton::OnDrag(Vector2 delta) {
  UIProgressBar* bar = selectedGearBar.get();
  if (_buttonType != ButtonType::Gear || !bar || gearChangeCooldown > 0) return;
  // From direction 0 a y of 1 or less moves the bar to 1; from direction 1 a y of 1 or more moves
  // it back to 0. gearDirection itself is left for ChangeGear to take from the bar.
  if (delta.y <= 1 && gearDirection == 0) {
    bar->SetValue(1, true);
    StartCooldown();
  } else if (delta.y >= 1 && gearDirection == 1) {
    bar->SetValue(0, true);
    StartCooldown();
  }
}

void DashboardButton::ToggleGear() {
  UIProgressBar* bar = selectedGearBar.get();
  if (!bar || gearChangeCooldown > 0) return;
  // The target is the opposite of the last accepted direction, not of where the bar stands now.
  bar->SetValue(gearDirection == 1 ? 0.f : 1.f, true);
  StartCooldown();
}

void DashboardButton::ChangeGear() {
  UIProgressBar* bar = selectedGearBar.get();
  if (!bar) return;
  // The cast drops the fraction: a bar at 0.9 still counts as 0, and only a full 1 selects the
  // other direction.
  const int value = static_cast<int>(bar->value);
  if (value == gearDirection) return;
  // The direction is recorded even when the truck cannot be controlled, so the lever and this
  // field stay in step.
  gearDirection = value;
  VehicleController* truck = carController.get();
  if (truck && truck->canControl) {
    truck->semiAutomaticGear = true;
    // Direction 1 asks for gear -1, direction 0 for gear 0.
    truck->StartGearChange(gearDirection == 1 ? -1 : 0);
  }
}

void DashboardButton::OnClickHorn() {
  if (VehicleController* truck = carController.get()) truck->SetHorn(true);
}

void DashboardButton::OffClickHorn() {
  if (VehicleController* truck = carController.get()) truck->SetHorn(false);
}

// Steering wheel ---------------------------------------------------------------------------------

void SteeringWheelController::Describe(TypeBuilder<SteeringWheelController>& t) {
  t.Method("OnPress", &SteeringWheelController::OnPress)
      .Method("OnDrag", &SteeringWheelController::OnDrag)
      .Method("OnDragEnd", &SteeringWheelController::OnDragEnd);
}

void SteeringWheelController::Reflect(FieldVisitor& v) {
  v.Field("maxAngle", maxAngle);
  v.Field("wheelFreeSpeed", wheelFreeSpeed);
  v.Field("centerDeadZoneRadius", centerDeadZoneRadius);
  v.Field("defaultAlpha", defaultAlpha);
  v.Field("activeAlpha", activeAlpha);
  v.Field("Interactable", Interactable);
  v.Field("input", input);
  v.Field("wheelAngle", wheelAngle);
  v.Field("wheelTempAngle", wheelTempAngle);
  v.Field("wheelNewAngle", wheelNewAngle);
  v.Field("isHold", isHold);
  v.Field("wheelCenter", wheelCenter);
  v.Field("touchPos", touchPos);
  v.Field("wheelRect", wheelRect);
  v.Field("col", col);
  v.Field("sprite", sprite);
}

void SteeringWheelController::Start() {
  // The centre is taken once, so a wheel moved on screen later would be measured around its old
  // place.
  wheelCenter = UIScreenPosition(gameObject());
  wheelRect = &transform();
  sprite = gameObject().GetComponent<UISprite>();
  // The sprite's own colour is kept, and Update changes only its alpha.
  if (UISprite* s = sprite.get()) col = s->color;
}

float SteeringWheelController::FingerAngle(Vector2 finger) const {
  Vector2 d = finger - wheelCenter;
  float length = glm::length(d);
  // A finger on the centre has no direction, and the division below would fail.
  if (length < 1e-5f) return 0;
  // Rounding may push the ratio just past 1, where acos gives no number. The angle does not tell
  // left from right: (10, 0) and (-10, 0) both give 90, so Update checks the side itself.
  float cosine = std::clamp(d.y / length, -1.f, 1.f);
  return std::acos(cosine) * kRad2Deg;
}

void SteeringWheelController::OnPress(bool isPressed) {
  if (!isPressed) return;  // the wheel is let go when a drag ends
  isHold = true;
  touchPos = UIInput::currentTouchPosition();
  // The starting angle is noted so that the wheel turns by the finger's movement and does not jump
  // to the finger.
  wheelTempAngle = FingerAngle(touchPos);
}

void SteeringWheelController::OnDrag() { touchPos = UIInput::currentTouchPosition(); }

void SteeringWheelController::OnDragEnd() { isHold = false; }

float SteeringWheelController::GetInput() const {
  // The input is rounded to hundredths: an angle of 123 with a lock of 500 gives 24.6, then 25,
  // then 0.25. maxAngle must not be 0.
  return static_cast<float>(RoundToEven(static_cast<double>(wheelAngle / maxAngle * 100.f))) / 100.f;
}

void SteeringWheelController::Update() {
  if (!isHold) {
    col.a = defaultAlpha;
    if (std::abs(wheelAngle) > 1e-5f) {
      // The released wheel returns by wheelFreeSpeed degrees per Update, not per second: 25 goes
      // to 15, 5 and then 0. The last step snaps to 0 instead of overshooting to the other side.
      if (std::abs(wheelAngle) < wheelFreeSpeed) {
        wheelAngle = 0;
        return;
      }
      wheelAngle -= wheelAngle > 0 ? wheelFreeSpeed : -wheelFreeSpeed;
    }
  } else if (Interactable) {
    col.a = activeAlpha;
    wheelNewAngle = FingerAngle(touchPos);
    // Close to the centre a tiny movement swings the angle widely, so it does not turn the wheel.
    // wheelTempAngle still follows below, so leaving the zone causes no jump.
    if (glm::length(touchPos - wheelCenter) > centerDeadZoneRadius) {
      // Angles grow away from the top on both sides, so the sign depends on the side. Clockwise is
      // positive: 30 to 40 on the right adds 10, and 90 to 80 on the left also adds 10.
      if (touchPos.x > wheelCenter.x)
        wheelAngle += wheelNewAngle - wheelTempAngle;
      else
        wheelAngle -= wheelNewAngle - wheelTempAngle;
    }
    wheelAngle = std::clamp(wheelAngle, -maxAngle, maxAngle);
    wheelTempAngle = wheelNewAngle;
  }
  if (UISprite* s = sprite.get()) s->color = col;
  // The wheel mostly rests at one angle: its turn and its input are taken again only when the
  // angle (or the full lock) changes to the bit.
  if (!turnValid_ || !SameBits(turnFor_, wheelAngle)) {
    turn_ = AngleAxis(-wheelAngle, Vec3::forward);
    turnKept_ = glm::normalize(turn_);
    turnFor_ = wheelAngle;
    turnValid_ = true;
  }
  // SetLocalRotation keeps the turn normalised, and leaves a transform that holds that already.
  if (Transform* t = wheelRect.get(); t && !SameBits(t->localRotation(), turnKept_)) t->SetLocalRotation(turn_);
  if (!inputValid_ || !SameBits(inputFor_, wheelAngle) || !SameBits(inputLock_, maxAngle)) {
    input_ = GetInput();
    inputFor_ = wheelAngle;
    inputLock_ = maxAngle;
    inputValid_ = true;
  }
  // Each pass that gets here overwrites input, so a value set through Reflect does not last.
  input = input_;
}

// Wipers -----------------------------------------------------------------------------------------

void WiperControl::Describe(TypeBuilder<WiperControl>& t) {
  t.Method("playUp", &WiperControl::playUp).Method("playDown", &WiperControl::playDown).Method("offWiper", &WiperControl::offWiper);
}

void WiperControl::Reflect(FieldVisitor& v) {
  v.Field("wiperUp", wiperUp);
  v.Field("wiperDown", wiperDown);
  v.Field("carScript", carScript);
}

void WiperControl::Start() { carScript = GameVariables::carController; }

namespace {
void PlayWiperSound(VehicleController* truck, AudioClip* clip) {
  AudioSource* sound = truck ? truck->wiperSound.get() : nullptr;
  if (!sound) return;
  // The source is stopped before its clip is changed, so each stroke's sound starts from the
  // beginning and cuts off the one before.
  sound->Stop();
  sound->clip = clip;
  sound->Play();
}
}  // namespace

void WiperControl::playUp() { PlayWiperSound(carScript.get(), wiperUp.get()); }

void WiperControl::playDown() { PlayWiperSound(carScript.get(), wiperDown.get()); }

// Ends the sweep only if the switch is off by now; wipers switched on again during the sweep keep
// going.
void WiperControl::offWiper() {
  VehicleController* truck = carScript.get();
  if (truck && !truck->wipersOn)
    if (Animation* wiper = truck->wiperAnimation.get()) wiper->Stop("wiper");
}

}  // namespace tg
