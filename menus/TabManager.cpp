/*
 * Drives three menu behaviours: switching between tabs, running a tween for a limited time after
 * its object is enabled, and playing a sound. A tab click passes from OnClickTabs to changeTab,
 * which closes the tab recorded in activeTab before it opens the new one. The timed tween shares
 * timeSinceEnable between OnEnable, which resets it, and Update, which advances it and stops the
 * tween at the limit.
 */
#include "menus/TabManager.h"

#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "engine/ui/Screens.h"

namespace tg {

ENGINE_DEFINE_TYPE(TabManager)
ENGINE_DEFINE_TYPE(TweenOnEnableForSeconds)
ENGINE_DEFINE_TYPE(SplashEvents)

namespace {
// An unset panel reference is skipped, so the button changes around the call still take effect.
void Slide(const Ref<TweenPosition>& content, bool in) {
  if (TweenPosition* t = content.get()) t->Play(in);
}
}  // namespace

// TabManager -------------------------------------------------------------------------------------

void TabManager::Describe(TypeBuilder<TabManager>& t) {
  t.Method("OnClickTabs", &TabManager::OnClickTabs).Method("changeTab", &TabManager::changeTab);
}

void TabManager::Reflect(FieldVisitor& v) {
  v.Field("_contentTab1", _contentTab1);
  v.Field("_contentTab2", _contentTab2);
  v.Field("_contentTab3", _contentTab3);
  v.Field("_buttonTab1", _buttonTab1);
  v.Field("_buttonTab2", _buttonTab2);
  v.Field("_buttonTab3", _buttonTab3);
  v.Field("activeTab", activeTab);
}

void TabManager::Start() {
  // Whatever activeTab held before, the menu starts on tab 1.
  activeTab = 1;
  Screens::SetButtonEnabled(_buttonTab1, false);
  Screens::SetButtonEnabled(_buttonTab3, true);
  // Each slide begins where its panel stands in the scene, so this has to come before tab 1 is
  // played below.
  for (const Ref<TweenPosition>* content : {&_contentTab1, &_contentTab3})
    if (TweenPosition* t = content->get()) t->from = t->transform().localPosition();
  Slide(_contentTab1, true);
}

void TabManager::OnClickTabs(GameObject* pressed) {
  if (Screens::MultiTouch() || !pressed) return;
  // Names must match exactly; a press from an object with another name changes nothing.
  const std::string& name = pressed->name;
  if (name == "Tab1") changeTab(1);
  else if (name == "Tab2") changeTab(2);
  else if (name == "Tab3") changeTab(3);
}

void TabManager::changeTab(int tabcode) {
  // With tab 1 open, changeTab(3) first enables button 1 and slides panel 1 out, then disables
  // button 3 and slides panel 3 in. Asking for the open tab skips the close but plays its slide in
  // again.
  if (activeTab != 0 && activeTab != tabcode) closeActiveTab(activeTab);
  activeTab = tabcode;
  if (tabcode == 3) {
    Screens::SetButtonEnabled(_buttonTab3, false);
    Slide(_contentTab3, true);
  } else if (tabcode == 1) {
    Screens::SetButtonEnabled(_buttonTab1, false);
    Slide(_contentTab1, true);
  } else if (tabcode != 2) {
    Debug::Log("ERROR. Could not open tab: " + std::to_string(tabcode) + ".");
  }
}

// Leaves activeTab as it is; changeTab overwrites it straight after this returns.
void TabManager::closeActiveTab(int tabcode) {
  if (tabcode == 3) {
    Screens::SetButtonEnabled(_buttonTab3, true);
    Slide(_contentTab3, false);
  } else if (tabcode == 1) {
    Screens::SetButtonEnabled(_buttonTab1, true);
    Slide(_contentTab1, false);
  } else if (tabcode != 2) {
    Debug::Log("ERROR: Could not close Tab: " + std::to_string(tabcode) + ".");
  }
}

// TweenOnEnableForSeconds ------------------------------------------------------------------------

void TweenOnEnableForSeconds::Reflect(FieldVisitor& v) {
  v.Field("tweenTimeUntilStop", tweenTimeUntilStop);
  v.Field("selfTween", selfTween);
  v.Field("timeSinceEnable", timeSinceEnable);
}

void TweenOnEnableForSeconds::Awake() { selfTween = gameObject().GetComponent<UITweener>(); }

void TweenOnEnableForSeconds::OnEnable() {
  // Starting again from zero is what lets Update count once more after an earlier stop.
  timeSinceEnable = 0;
  if (UITweener* t = selfTween.get()) t->PlayForward();
}

void TweenOnEnableForSeconds::Update() {
  // After the stop the count stays at or above the limit, so later frames leave here. With a limit
  // of 3 and frames of 0.5 seconds, the sixth update reaches 3.0 and stops the tween.
  if (timeSinceEnable >= tweenTimeUntilStop) return;
  timeSinceEnable += Time::deltaTime();
  if (timeSinceEnable >= tweenTimeUntilStop) {
    if (UITweener* t = selfTween.get()) {
      // Back to the start value whichever way a ping-pong tween was going.
      t->PlayForward();
      t->ResetToBeginning();
      // Disabling comes last, so the tween stays off after being played forward and rewound.
      t->SetEnabled(false);
    }
  }
}

// SplashEvents -----------------------------------------------------------------------------------

void SplashEvents::Describe(TypeBuilder<SplashEvents>& t) { t.Method("playLogo", &SplashEvents::playLogo); }

void SplashEvents::playLogo() {
  // Without an audio source on this object the call does nothing.
  if (auto* source = gameObject().GetComponent<AudioSource>()) source->Play();
}

}  // namespace tg
