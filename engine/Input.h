#pragma once
// Touch and key input, the accelerometer and the on-screen keyboard. The host (a window or the
// automation driver) feeds InputState; behaviours read it through the static Input facade.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/Math.h"

namespace engine {

enum class KeyCode { None, Escape, Return, Space, LeftArrow, RightArrow, UpArrow, DownArrow, Backspace };
/// The device back key arrives as Escape.
inline constexpr KeyCode kBackKey = KeyCode::Escape;

class TouchScreenKeyboard {
 public:
  enum class Status { Visible, Done, Canceled, LostFocus };
  enum class Type { Default, ASCIICapable, NumbersAndPunctuation, URL, NumberPad, PhonePad, EmailAddress };
  /// How a prompt looks; none of it changes what the player can confirm.
  struct Options {
    Type type = Type::Default;
    bool autocorrection = true;
    bool multiline = false;
    bool secure = false;
    bool alert = false;
    std::string placeholder;
  };
  /// Opens the keyboard with `text` preset; the previous keyboard, if any, loses focus.
  static TouchScreenKeyboard* Open(const std::string& text, bool secure = false);
  static TouchScreenKeyboard* Open(const std::string& text, const Options& options);
  /// True while a keyboard is on screen.
  static bool visible();

  std::string text;
  Status status = Status::Visible;
  bool active = true;
  bool secure = false;
  Options options;
};

class InputState {
 public:
  int touchCount = 0;
  Vector3 acceleration{0, 0, -1};

  /// A key that goes down at the start of the next frame and up at the start of the one after.
  void QueueKeyPress(KeyCode key) { queuedDown_.push_back(key); }
  bool GetKeyDown(KeyCode k) const { return down_.count(k) > 0; }
  bool GetKey(KeyCode k) const { return held_.count(k) > 0; }
  bool GetKeyUp(KeyCode k) const { return up_.count(k) > 0; }

  TouchScreenKeyboard* OpenKeyboard(const std::string& text, bool secure);
  TouchScreenKeyboard* OpenKeyboard(const std::string& text, const TouchScreenKeyboard::Options& options);
  TouchScreenKeyboard* keyboard() const { return keyboard_.get(); }
  /// The open keyboard finishes: confirmed with `text`, or cancelled. False when none is open.
  bool FinishKeyboard(const std::string& text);
  bool CancelKeyboard();

  void BeginFrame();

 private:
  std::vector<KeyCode> queuedDown_;
  std::set<KeyCode> down_, held_, up_;
  std::unique_ptr<TouchScreenKeyboard> keyboard_;
  std::vector<std::unique_ptr<TouchScreenKeyboard>> retired_;  // handed out earlier; kept valid
};

class Input {
 public:
  static int touchCount();
  static bool GetKeyDown(KeyCode key);
  static bool GetKey(KeyCode key);
  static bool GetKeyUp(KeyCode key);
  static Vector3 acceleration();
};

}  // namespace engine
