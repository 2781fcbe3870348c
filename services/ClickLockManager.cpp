/*
 * Keeps a stack of click locks and makes one shared overlay show the newest of them. ShowClickLock
 * pushes an entry and HideClickLock pops one, then either closes the overlay or redraws it for the
 * entry below. Update adds up the time of the entries that ask for a timed skip, and focus or
 * pause changes start that time again. The advert banner is reached only through the callbacks in
 * Banner(), with a depth count deciding when it returns.
 */
#include "services/ClickLockManager.h"

#include "engine/Engine.h"
#include "engine/Time.h"
#include "engine/ui/UILabel.h"
#include "engine/ui/UISprite.h"
#include "services/JarLoader.h"
#include "services/ServiceInstance.h"

namespace tg {

ENGINE_DEFINE_TYPE(ClickLockManager)

Ref<ClickLockManager> ClickLockManager::Instance;

namespace {
// A function-local static, so SetBannerControl works before a manager exists; ResetStatics leaves
// the callbacks in place.
ClickLockManager::BannerControl& Banner() {
  static ClickLockManager::BannerControl control;
  return control;
}
}  // namespace

void ActiveClickLockStorage::Reflect(FieldVisitor& v) {
  v.Field("centerTextString", centerTextString);
  v.Field("showSkipAfterTime", showSkipAfterTime);
  v.Field("silentSkip", silentSkip);
  v.Field("visibleTime", visibleTime);
}

void ClickLockManager::Reflect(FieldVisitor& v) {
  v.Field("activeClickLocks", activeClickLocks);
  // The count is derived from the list, so the visitor gets a local copy and cannot alter the list
  // through it.
  int count = activeClickLockCount();
  v.Field("activeClickLockCount", count);
  v.Field("container", container);
  v.Field("centerText", centerText);
  v.Field("skipOverlay", skipOverlay);
  v.Field("background", background);
  v.Field("isVisible", isVisible);
  v.Field("appInFocus", appInFocus);
  v.Field("appIsPaused", appIsPaused);
  v.Field("wasAdMobBannerVisible", wasAdMobBannerVisible);
  v.Field("adMobBannerHideDepth", adMobBannerHideDepth);
}

void ClickLockManager::Describe(TypeBuilder<ClickLockManager>& b) {
  b.Method("SkipClickLock", &ClickLockManager::SkipClickLock).Method("HideClickLock", &ClickLockManager::HideClickLock);
}

void ClickLockManager::SetBannerControl(BannerControl control) { Banner() = std::move(control); }

void ClickLockManager::ResetStatics() { Instance.reset(); }

void ClickLockManager::Awake() {
  role_ = ClaimInstance(Instance, this);
}

void ClickLockManager::OnDestroy() {
  ReleaseInstance(Instance, this);
}

void ClickLockManager::SetSkipVisible(bool on) {
  if (skipOverlay) skipOverlay->SetActive(on);
}

void ClickLockManager::ShowClickLock(const std::string& message, bool showSkipAfterTime, bool closeAllPrevious,
                                     bool instantlyShowSkip, bool silentSkip, bool opaqueBackground) {
  // Clearing the list drops the older locks without HideClickLock, so their share of the banner
  // depth has to be dropped here too.
  if (closeAllPrevious) {
    activeClickLocks.clear();
    adMobBannerHideDepth = 0;
  }
  activeClickLocks.push_back({message, showSkipAfterTime, silentSkip, 0});
  if (centerText) centerText->text = message;
  if (background) background->alpha = opaqueBackground ? 1.f : 0.8f;
  SetSkipVisible(instantlyShowSkip);
  if (container) container->SetActive(true);
  isVisible = true;
  BannerControl& banner = Banner();
  if (banner.wantedVisible && banner.wantedVisible()) {
    wasAdMobBannerVisible = true;
    ++adMobBannerHideDepth;
    if (banner.hideForOverlay) banner.hideForOverlay();
  } else {
    wasAdMobBannerVisible = false;
  }
}

void ClickLockManager::HideClickLock() {
  if (!activeClickLocks.empty()) activeClickLocks.pop_back();
  if (activeClickLocks.empty()) {
    SetSkipVisible(false);
    if (container) container->SetActive(false);
    isVisible = false;
  } else {
    const ActiveClickLockStorage& top = activeClickLocks.back();
    // Decided from the uncovered lock's own time: at 25 seconds skip shows at once, at 12 it needs
    // 8 more.
    SetSkipVisible(top.showSkipAfterTime && top.visibleTime >= kSkipAfterSeconds);
    // The overlay now speaks for the lock on top, not for the one just popped.
    if (centerText) centerText->text = top.centerTextString;
  }
  // Uses the depth before the decrement. Two locks that both hid the banner give depth 2: the
  // first hide takes it to 1 and leaves the banner hidden, the second sees 1 and brings it back.
  int before = adMobBannerHideDepth;
  adMobBannerHideDepth = std::max(0, adMobBannerHideDepth - 1);
  BannerControl& banner = Banner();
  if (before <= 1 && wasAdMobBannerVisible && banner.showAfterOverlay) banner.showAfterOverlay();
}

void ClickLockManager::SkipClickLock() {
  if (activeClickLocks.empty()) return;
  // The flag must be read before HideClickLock pops the entry it belongs to.
  if (!activeClickLocks.back().silentSkip) JarLoader::DisplayToastMessage(kSkipToast);
  HideClickLock();
}

// Restarts every lock, not just the top one. As both focus and pause changes call this, the 20
// seconds must pass in one unbroken stretch: 15 seconds, a switch away and back, then a full 20
// again.
void ClickLockManager::ResetTimer() {
  for (ActiveClickLockStorage& lock : activeClickLocks) lock.visibleTime = 0;
  SetSkipVisible(false);
}

void ClickLockManager::Update() {
  if (!role_ || !isVisible || !appInFocus || appIsPaused) return;
  bool showSkip = false;
  for (ActiveClickLockStorage& lock : activeClickLocks) {
    if (!lock.showSkipAfterTime) continue;
    lock.visibleTime += Time::unscaledDeltaTime();
    if (lock.visibleTime >= kSkipAfterSeconds) showSkip = true;
  }
  // The activeSelf test avoids switching the control on again every frame after the limit is
  // reached.
  if (showSkip && skipOverlay && !skipOverlay->activeSelf()) SetSkipVisible(true);
}

void ClickLockManager::OnApplicationFocus(bool focus) {
  appInFocus = focus;
  ResetTimer();
}

void ClickLockManager::OnApplicationPause(bool paused) {
  appIsPaused = paused;
  ResetTimer();
}

}  // namespace tg
