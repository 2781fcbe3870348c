#pragma once
// Touches on UI objects, as the host window or the automation driver reports them.
//
// A request made now is delivered in the input phase of the next frame, as messages sent to the
// target object (every behaviour on it that has the method receives them):
//   Tap      OnPress(true), OnPress(false), OnClick
//   Press    OnPress(true); the touch is then held
//   Drag     held target: OnDrag(delta); otherwise a whole gesture in one frame:
//            OnPress(true), OnDrag(delta), OnDragEnd, OnPress(false)
//   Release  OnDragEnd if the held touch was dragged, then OnPress(false); a release that
//            clicks (a finger lifted over the object it pressed, without dragging) then
//            sends OnClick, as a window's mouse does

// A target that is inactive or destroyed at delivery receives nothing and a warning is logged;
// each message is also skipped if an earlier handler deactivated or destroyed the target.
//
// A touch that begins (tap, press, one-frame drag) is swallowed when a widget that blocks input
// covers its point from above: active and enabled, `blocksInput` set, of a higher depth than the
// target's widget (the target's own, else its nearest parent's), and neither the target nor one
// of its parents. A swallowed touch still counts as a touch; nothing receives its messages.
// Releasing or dragging a touch already held is never blocked: the finger was down first.
//
// The module sets Input's touch count every frame: the touches of the presses held, plus the
// touches of a tap (or of a one-frame drag) delivered in that frame.
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/Math.h"

namespace engine {

class UIWidget;

class UIInput final : public EngineModule {
 public:
  /// The module added to `engine`, or nullptr.
  static UIInput* Of(Engine& engine);

  void Tap(GameObject& target, int touches = 1);
  void Press(GameObject& target, int touches = 1);
  /// A press where the finger really is (a window's mouse), instead of the object's centre; the
  /// drags that follow move on from there.
  void PressAt(GameObject& target, Vector2 screenPosition, int touches = 1);
  void Release(GameObject& target, bool click = false);
  void Drag(GameObject& target, Vector2 delta);

  /// Screen position of the touch being delivered, else of the latest touch still held, else of
  /// the last touch delivered; in pixels (see UIScreenPosition).
  static Vector2 currentTouchPosition();
  /// The object of the touch being delivered, else of the latest touch still held, else nullptr.
  static GameObject* currentTouchTarget();

  bool IsHeld(const GameObject& target) const;
  /// Touches of the presses currently held.
  int heldTouches() const;

  void OnInput() override;

 private:
  enum class Kind { Tap, Press, Release, Drag };
  struct Request {
    Kind kind;
    Ref<GameObject> target;
    std::string path;  // for the warning when the target is gone
    int touches = 1;
    Vector2 delta{0, 0};
    bool click = false;
    bool placed = false;  // `at` holds where the press is
    Vector2 at{0, 0};
  };
  struct Hold {
    Ref<GameObject> target;
    int touches = 1;
    Vector2 position{0, 0};
    bool dragged = false;
  };

  static const char* GestureName(Kind kind);
  /// The widget swallowing a touch that begins on `target`, or nullptr.
  static const UIWidget* BlockerOf(const GameObject& target);
  void Queue(Kind kind, GameObject& target, int touches, Vector2 delta);
  int FrameTouches(const std::vector<Request>& requests) const;
  void Deliver(const Request& r);
  /// Sends `method` to the target being delivered; false when it can no longer receive it.
  bool Send(const char* method, const MethodArg& arg);
  std::vector<Hold>::iterator FindHold(const GameObject* target);
  Vector2 touchPosition() const;
  GameObject* touchTarget() const;

  std::vector<Request> queue_;
  std::vector<Hold> holds_;
  bool delivering_ = false;
  Ref<GameObject> deliveryTarget_;
  Vector2 position_{0, 0};
};

}  // namespace engine
