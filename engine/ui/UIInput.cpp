/*
 * Turns requested gestures into messages on UI objects, one frame at a time. The public calls only
 * append to queue_; OnInput takes the whole queue, works out the frame's touch count before any
 * handler runs, then delivers the requests in order. Presses live on in holds_ until released, and
 * drags and releases look them up there. While messages go out, delivering_, deliveryTarget_ and
 * position_ describe the current touch for the static queries.
 */
#include "engine/ui/UIInput.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/ui/UIRoot.h"
#include "engine/ui/UIWidget.h"

namespace engine {

namespace {

bool CanReceive(const GameObject* go) { return go && go->activeInHierarchy() && !go->DestroyRequested(); }

const char* WhyNot(const GameObject* go) {
  if (!go) return "was destroyed";
  if (go->DestroyRequested()) return "is being destroyed";
  return "is inactive";
}

}  // namespace

const char* UIInput::GestureName(Kind kind) {
  switch (kind) {
    case Kind::Tap: return "tap";
    case Kind::Press: return "press";
    case Kind::Release: return "release";
    case Kind::Drag: return "drag";
  }
  return "touch";
}

const UIWidget* UIInput::BlockerOf(const GameObject& target) {
  const UIWidget* own = target.GetComponentInParent<UIWidget>();
  // With no widget on the target or above it, the lowest int lets a covering widget of practically
  // any depth block the touch.
  int depth = own ? own->depth : std::numeric_limits<int>::min();
  Vector2 point = UIScreenPosition(target);
  const UIWidget* blocker = nullptr;
  for (UIWidget* w : target.engine().FindObjectsOfType<UIWidget>(false)) {
    if (!w->blocksInput || !w->enabled() || w->depth <= depth) continue;
    // Keeps the topmost blocker; among equal depths the first one found stays.
    if (blocker && w->depth <= blocker->depth) continue;
    const GameObject& go = w->gameObject();
    bool onTarget = false;
    for (const Transform* t = &target.transform(); t && !onTarget; t = t->parent()) onTarget = &t->gameObject() == &go;
    if (onTarget || !w->Covers(point)) continue;
    blocker = w;
  }
  return blocker;
}

UIInput* UIInput::Of(Engine& engine) { return engine.GetModule<UIInput>(); }

void UIInput::Tap(GameObject& target, int touches) { Queue(Kind::Tap, target, touches, {0, 0}); }
void UIInput::Press(GameObject& target, int touches) { Queue(Kind::Press, target, touches, {0, 0}); }
void UIInput::PressAt(GameObject& target, Vector2 screenPosition, int touches) {
  Queue(Kind::Press, target, touches, {0, 0});
  queue_.back().placed = true;
  queue_.back().at = screenPosition;
}

void UIInput::Release(GameObject& target, bool click) {
  Queue(Kind::Release, target, 0, {0, 0});
  queue_.back().click = click;
}
void UIInput::Drag(GameObject& target, Vector2 delta) { Queue(Kind::Drag, target, 1, delta); }

void UIInput::Queue(Kind kind, GameObject& target, int touches, Vector2 delta) {
  // The path is copied now because a deleted target can no longer supply it. Negative touch counts
  // become 0.
  queue_.push_back({kind, Ref<GameObject>(&target), target.Path(), std::max(touches, 0), delta});
}

std::vector<UIInput::Hold>::iterator UIInput::FindHold(const GameObject* target) {
  return std::find_if(holds_.begin(), holds_.end(), [&](const Hold& h) { return h.target.get() == target; });
}

bool UIInput::IsHeld(const GameObject& target) const {
  return std::any_of(holds_.begin(), holds_.end(), [&](const Hold& h) { return h.target.get() == &target; });
}

int UIInput::heldTouches() const {
  int n = 0;
  // A hold whose object was deleted stays in the list until the next OnInput, so it is skipped
  // here.
  for (const Hold& h : holds_)
    if (h.target) n += h.touches;
  return n;
}

int UIInput::FrameTouches(const std::vector<Request>& requests) const {
  // Played through in advance, so that the count is the same for every handler of the frame,
  // whichever request it reacts to.
  std::vector<std::pair<const GameObject*, int>> held;
  for (const Hold& h : holds_) held.emplace_back(h.target.get(), h.touches);
  auto isHeld = [&](const GameObject* go) {
    return std::any_of(held.begin(), held.end(), [&](auto& h) { return h.first == go; });
  };
  // Gestures that end within the frame overlap instead of adding up: only the largest counts. One
  // held touch plus taps of 2 and 1 gives 1 + max(2, 1) = 3.
  int transient = 0;
  for (const Request& r : requests) {
    const GameObject* go = r.target.get();
    switch (r.kind) {
      case Kind::Tap:
        if (CanReceive(go)) transient = std::max(transient, r.touches);
        break;
      case Kind::Press:
        if (CanReceive(go) && !isHeld(go)) held.emplace_back(go, r.touches);
        break;
      case Kind::Release:
        // A clicking release counts its fingers in its frame, as a tap does, so the click
        // handlers see how many touched.
        if (r.click && CanReceive(go)) {
          // A hold already dragged gives no click on release, so its fingers aren't counted. A
          // press queued in this same frame isn't in holds_ yet and does count.
          const auto real = std::find_if(holds_.begin(), holds_.end(), [&](const Hold& h) { return h.target.get() == go; });
          if (real == holds_.end() || !real->dragged)
            for (auto& h : held)
              if (h.first == go) transient = std::max(transient, h.second);
        }
        // Removed even if the target can't receive messages, just as Deliver drops the hold in
        // that case.
        std::erase_if(held, [&](auto& h) { return h.first == go; });
        break;
      case Kind::Drag:
        // A drag on an unheld object is a whole one-finger gesture; on a held one its touches are
        // already in `held`.
        if (CanReceive(go) && !isHeld(go)) transient = std::max(transient, 1);
        break;
    }
  }
  int n = transient;
  for (auto& h : held) n += h.second;
  return n;
}

void UIInput::OnInput() {
  // A held touch whose object was deleted can never be released by name any more.
  std::erase_if(holds_, [](const Hold& h) { return !h.target; });
  if (holds_.empty() && queue_.empty()) {
    // Nothing held and nothing asked for: no finger touches this frame (most frames).
    Engine::Current().input().touchCount = 0;
    delivering_ = false;
    deliveryTarget_.reset();
    return;
  }
  std::vector<Request> requests;
  requests.swap(queue_);  // requests made by the handlers below wait for the next frame
  Engine& engine = Engine::Current();
  engine.input().touchCount = FrameTouches(requests);
  // The local vector keeps each request in place while handlers append new ones to queue_.
  for (const Request& r : requests) Deliver(r);
  delivering_ = false;
  deliveryTarget_.reset();
}

bool UIInput::Send(const char* method, const MethodArg& arg) {
  GameObject* go = deliveryTarget_.get();
  if (!CanReceive(go)) return false;
  go->engine().SendMessage(*go, method, arg);
  return true;
}

// The order matters: a release drops its hold first, then the target is checked, then a beginning
// touch is tested for a blocker, and only after that is the delivery state set and anything sent.
void UIInput::Deliver(const Request& r) {
  const char* gesture = GestureName(r.kind);
  GameObject* go = r.target.get();
  if (!go) {
    Debug::LogWarning(fmt::format("UIInput: {} on \"{}\" not delivered: the object {}", gesture, r.path, WhyNot(go)));
    return;
  }
  auto hold = FindHold(go);
  bool dragged = false;
  if (r.kind == Kind::Release) {
    if (hold == holds_.end()) {
      Debug::LogWarning(fmt::format("UIInput: release on \"{}\" ignored: it is not pressed", r.path));
      return;
    }
    // The finger lifts whatever became of the object; only the messages depend on it.
    dragged = hold->dragged;
    // Copied out before the erase, which invalidates `hold`, so that the release's handlers can
    // still read where the finger was.
    position_ = hold->position;
    holds_.erase(hold);
  }
  if (!CanReceive(go)) {
    Debug::LogWarning(fmt::format("UIInput: {} on \"{}\" not delivered: the object {}", gesture, r.path, WhyNot(go)));
    return;
  }
  bool begins = r.kind == Kind::Tap || r.kind == Kind::Press || (r.kind == Kind::Drag && hold == holds_.end());
  if (begins)
    if (const UIWidget* blocker = BlockerOf(*go)) {
      Debug::Log(fmt::format("UIInput: {} on \"{}\" blocked by \"{}\"", gesture, r.path, blocker->gameObject().Path()));
      return;
    }
  delivering_ = true;
  deliveryTarget_ = r.target;
  switch (r.kind) {
    case Kind::Tap:
      position_ = UIScreenPosition(*go);
      // The && chain ends the gesture at the first message the target can no longer receive.
      if (Send("OnPress", true) && Send("OnPress", false)) Send("OnClick", {});
      break;
    case Kind::Press:
      if (hold != holds_.end()) {
        Debug::LogWarning(fmt::format("UIInput: press on \"{}\" ignored: it is already pressed", r.path));
        break;
      }
      position_ = r.placed ? r.at : UIScreenPosition(*go);
      // Recorded before the message goes out, so an OnPress handler already finds the object held.
      holds_.push_back({r.target, r.touches, position_, false});
      Send("OnPress", true);
      break;
    case Kind::Release:
      if (dragged) {
        // A dragged hold ends without OnClick, even when the release asked for a click.
        if (Send("OnDragEnd", {})) Send("OnPress", false);
      } else if (Send("OnPress", false) && r.click) {
        Send("OnClick", {});
      }
      break;
    case Kind::Drag:
      if (hold != holds_.end()) {
        // Deltas add up on the hold: pressed at (100, 50), drags of (10, 0) and (5, -5) lead to
        // (115, 45).
        hold->position += r.delta;
        hold->dragged = true;
        position_ = hold->position;
        Send("OnDrag", r.delta);
        break;
      }
      position_ = UIScreenPosition(*go);
      if (!Send("OnPress", true)) break;
      // Moved only after OnPress, so that its handlers see the starting point and those of OnDrag
      // the end point.
      position_ += r.delta;
      if (Send("OnDrag", r.delta) && Send("OnDragEnd", {})) Send("OnPress", false);
      break;
  }
}

Vector2 UIInput::touchPosition() const {
  if (delivering_) return position_;
  // New holds go to the back, so walking in reverse meets the latest press first.
  for (auto it = holds_.rbegin(); it != holds_.rend(); ++it)
    if (it->target) return it->position;
  return position_;
}

GameObject* UIInput::touchTarget() const {
  if (delivering_) return deliveryTarget_.get();
  for (auto it = holds_.rbegin(); it != holds_.rend(); ++it)
    if (GameObject* go = it->target.get()) return go;
  return nullptr;
}

Vector2 UIInput::currentTouchPosition() {
  // Callable with no engine running or no UIInput module added; the answer is then (0, 0).
  Engine* engine = Engine::CurrentOrNull();
  UIInput* in = engine ? Of(*engine) : nullptr;
  return in ? in->touchPosition() : Vector2{0, 0};
}

GameObject* UIInput::currentTouchTarget() {
  Engine* engine = Engine::CurrentOrNull();
  UIInput* in = engine ? Of(*engine) : nullptr;
  return in ? in->touchTarget() : nullptr;
}

}  // namespace engine
