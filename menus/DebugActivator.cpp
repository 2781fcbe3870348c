/*
 * Turns repeated taps into a keyboard prompt and the text typed there into an action. OnClick
 * opens the prompt and leaves it in Keyboard, and Update polls it until it is done. Both stop at
 * Refused, which rests on the wrong entries that Update counts.
 */
#include "menus/DebugActivator.h"

#include "BuildSettings.h"
#include "engine/Log.h"
#include "menus/AdvertHooks.h"
#include "menus/PlayerFiles.h"
#include "services/JarLoader.h"

namespace tg {

ENGINE_DEFINE_TYPE(DebugActivator)

void DebugActivator::Describe(TypeBuilder<DebugActivator>& t) { t.Method("OnClick", &DebugActivator::OnClick); }

void DebugActivator::Reflect(FieldVisitor& v) {
  v.Field("TotalTaps", TotalTaps);
  v.Field("PasswordAttempts", PasswordAttempts);
  v.Field("TapsToPrompt", TapsToPrompt);
  v.Field("PasswordAttemptsPerSession", PasswordAttemptsPerSession);
  v.Field("popupIncorrect", popupIncorrect);
  v.Field("background", background);
}

void DebugActivator::OnClick() {
  // With the default of 20, taps 1 to 19 end here and the 20th goes on.
  if (++TotalTaps < TapsToPrompt) return;
  if (Refused()) {
    if (UIWidget* bg = background.get()) bg->alpha = 1;
    if (GameObject* popup = popupIncorrect.get()) popup->SetActive(true);
  } else {
    TouchScreenKeyboard::Options options;
    options.type = TouchScreenKeyboard::Type::Default;
    options.autocorrection = false;
    options.multiline = false;
    options.secure = false;
    options.alert = true;
    options.placeholder = kPlaceholder;
    Keyboard = TouchScreenKeyboard::Open("", options);
  }
  TotalTaps = 0;
}

void DebugActivator::Update() {
  if (Refused() || !Keyboard || Keyboard->status != TouchScreenKeyboard::Status::Done) return;
  // The typed text is never logged: it may be the password.
  const std::string typed = Keyboard->text;
  if (typed == build::kDeveloperPassword) {
    Adverts::DestroyBanner();
    JarLoader::DisplayToastMessage(kTestModeToast);
    Adverts::OpenInspector();
  } else if (typed == kClearData) {
    if (PlayerFiles::ClearAll())
      JarLoader::DisplayToastMessage(kClearedToast);
  } else {
    // With the default limit of 3, the fourth wrong entry makes Refused true, as 4 > 3.
    ++PasswordAttempts;
  }
  // Dropped so that the next frame does not handle the same text again.
  Keyboard = nullptr;
}

}  // namespace tg
