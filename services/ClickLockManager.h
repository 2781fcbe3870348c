#pragma once
// A full-screen overlay with a message over the game while an operation must not be interrupted
// by taps. Locks stack: each caller shows one and hides one. A lock that stays up for 20 seconds
// of foreground time (unscaled, so a paused game still counts) offers a skip control, so the
// player is never stuck. While a lock is shown the advert banner is hidden and comes back
// afterwards.
#include <functional>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Reflection.h"

namespace engine {
class UILabel;
class UISprite;
}  // namespace engine

namespace tg {
using namespace engine;

struct ActiveClickLockStorage {
  std::string centerTextString;
  bool showSkipAfterTime = false;
  bool silentSkip = false;
  float visibleTime = 0;
  void Reflect(FieldVisitor& v);
};

class ClickLockManager final : public Behaviour {
  ENGINE_TYPE(ClickLockManager, Behaviour)

 public:
  static constexpr float kSkipAfterSeconds = 20;
  static constexpr const char* kSkipToast = "An error occured! Try again or restart the app if this persists.";

  std::vector<ActiveClickLockStorage> activeClickLocks;
  Ref<GameObject> container;
  Ref<UILabel> centerText;
  Ref<GameObject> skipOverlay;
  Ref<UISprite> background;
  bool isVisible = false;
  bool appInFocus = true;
  bool appIsPaused = false;
  bool wasAdMobBannerVisible = false;
  int adMobBannerHideDepth = 0;

  int activeClickLockCount() const { return static_cast<int>(activeClickLocks.size()); }

  static Ref<ClickLockManager> Instance;

  /// The advert banner as the click lock sees it; the content layer connects it to the advert
  /// manager. Unset members mean there is no advert manager.
  struct BannerControl {
    std::function<bool()> wantedVisible;     // activeBannerWantedVisible
    std::function<void()> hideForOverlay;    // HideBannerAd with the overlay flag set
    std::function<void()> showAfterOverlay;  // ShowBannerAd with it cleared
  };
  static void SetBannerControl(BannerControl control);

  void Awake() override;
  void Update() override;
  void OnDestroy() override;
  void OnApplicationFocus(bool focus) override;
  void OnApplicationPause(bool paused) override;
  void Reflect(FieldVisitor& v) override;
  static void Describe(TypeBuilder<ClickLockManager>& b);

  void ShowClickLock(const std::string& message, bool showSkipAfterTime, bool closeAllPrevious, bool instantlyShowSkip,
                     bool silentSkip, bool opaqueBackground);
  void HideClickLock();
  void SkipClickLock();
  void ResetTimer();

  static void ResetStatics();

 private:
  void SetSkipVisible(bool on);
  bool role_ = false;
};

}  // namespace tg
