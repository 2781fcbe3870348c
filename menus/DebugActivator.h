#pragma once
// The hidden developer mode: a tap area of a menu screen that, tapped often enough, asks for a
// text on the on-screen keyboard. The build's developer password switches the advert manager
// into its test mode and opens the SDK's inspector; "cleardata" erases the player's stored state
// so that the next start is a first run. Wrong entries are counted per run; once there are more
// than the run allows, the prompt is replaced by an incorrect-password pop-up.
#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/ui/UIWidget.h"

namespace tg {
using namespace engine;

class DebugActivator final : public Behaviour {
  ENGINE_TYPE(DebugActivator, Behaviour)

 public:
  int TotalTaps = 0;
  int PasswordAttempts = 0;
  /// The open prompt, if any. The engine keeps every keyboard it handed out valid.
  TouchScreenKeyboard* Keyboard = nullptr;
  int TapsToPrompt = 20;
  int PasswordAttemptsPerSession = 3;
  Ref<GameObject> popupIncorrect;
  Ref<UIWidget> background;

  static constexpr const char* kPlaceholder = "Enter developer mode password..";
  static constexpr const char* kClearData = "cleardata";
  static constexpr const char* kTestModeToast = "Admob test mode enabled, restart the app!";
  static constexpr const char* kClearedToast =
      "Saved data cleared! Close the app completely and start it again.";

  /// Bound to the hidden tap area.
  void OnClick();

  static void Describe(TypeBuilder<DebugActivator>& t);
  void Update() override;
  void Reflect(FieldVisitor& v) override;

 private:
  bool Refused() const { return PasswordAttempts > PasswordAttemptsPerSession; }
};

}  // namespace tg
