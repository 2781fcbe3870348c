/*
 * Turns queued key presses into down, held and up sets, and manages the current on-screen
 * keyboard. Presses wait in a queue until BeginFrame moves them on, so key state changes only
 * there. The static functions forward to the input state of the current engine.
 */
#include "engine/Input.h"

#include "engine/Engine.h"

namespace engine {

TouchScreenKeyboard* InputState::OpenKeyboard(const std::string& text, bool secure) {
  TouchScreenKeyboard::Options options;
  options.secure = secure;
  return OpenKeyboard(text, options);
}

TouchScreenKeyboard* InputState::OpenKeyboard(const std::string& text, const TouchScreenKeyboard::Options& options) {
  // Callers may still hold the old keyboard's pointer, so it is retired rather than freed. One
  // already Done or Canceled keeps that status; only a Visible one becomes LostFocus.
  if (keyboard_) {
    keyboard_->active = false;
    if (keyboard_->status == TouchScreenKeyboard::Status::Visible)
      keyboard_->status = TouchScreenKeyboard::Status::LostFocus;
    retired_.push_back(std::move(keyboard_));
  }
  keyboard_ = std::make_unique<TouchScreenKeyboard>();
  keyboard_->text = text;
  keyboard_->secure = options.secure;
  keyboard_->options = options;
  return keyboard_.get();
}

bool InputState::FinishKeyboard(const std::string& text) {
  // A finished keyboard stays in keyboard_ but inactive, so a second finish or a late cancel
  // returns false and changes nothing.
  if (!keyboard_ || !keyboard_->active) return false;
  keyboard_->text = text;
  keyboard_->status = TouchScreenKeyboard::Status::Done;
  keyboard_->active = false;
  return true;
}

bool InputState::CancelKeyboard() {
  if (!keyboard_ || !keyboard_->active) return false;
  keyboard_->status = TouchScreenKeyboard::Status::Canceled;
  keyboard_->active = false;
  return true;
}

void InputState::BeginFrame() {
  // A queued press is down for one frame and up the next.
  up_.clear();
  // Old presses are released before queued ones are applied. A key queued before frame 1 is down
  // and held in frame 1, up in frame 2 and in no set in frame 3. If queued again during frame 1,
  // it is up, down and held in frame 2.
  for (KeyCode k : down_) {
    up_.insert(k);
    held_.erase(k);
  }
  down_.clear();
  for (KeyCode k : queuedDown_) {
    down_.insert(k);
    held_.insert(k);
  }
  queuedDown_.clear();
}

TouchScreenKeyboard* TouchScreenKeyboard::Open(const std::string& text, bool secure) {
  return Engine::Current().input().OpenKeyboard(text, secure);
}

TouchScreenKeyboard* TouchScreenKeyboard::Open(const std::string& text, const Options& options) {
  return Engine::Current().input().OpenKeyboard(text, options);
}

bool TouchScreenKeyboard::visible() {
  auto* k = Engine::Current().input().keyboard();
  return k && k->active;
}

int Input::touchCount() { return Engine::Current().input().touchCount; }
bool Input::GetKeyDown(KeyCode key) { return Engine::Current().input().GetKeyDown(key); }
bool Input::GetKey(KeyCode key) { return Engine::Current().input().GetKey(key); }
bool Input::GetKeyUp(KeyCode key) { return Engine::Current().input().GetKeyUp(key); }
Vector3 Input::acceleration() { return Engine::Current().input().acceleration; }

}  // namespace engine
