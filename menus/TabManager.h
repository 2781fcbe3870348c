#pragma once
// Small menu behaviours: a three-tab switcher, a tween that runs for a limited time each time its
// object is shown, and the splash logo's sound.
#include "engine/Audio.h"
#include "engine/Component.h"
#include "engine/ui/Tweens.h"
#include "engine/ui/UIButton.h"

namespace tg {
using namespace engine;

/// Tabs 1 and 3 slide their content in and out and disable the open tab's button; tab 2 has a
/// button and content in the scene but opening or closing it touches neither.
class TabManager final : public Behaviour {
  ENGINE_TYPE(TabManager, Behaviour)

 public:
  Ref<TweenPosition> _contentTab1, _contentTab2, _contentTab3;
  Ref<UIButton> _buttonTab1, _buttonTab2, _buttonTab3;
  int activeTab = 0;  // 1, 2 or 3; 0 none

  void OnClickTabs(GameObject* pressed);
  void changeTab(int tabcode);
  void closeActiveTab(int tabcode);

  static void Describe(TypeBuilder<TabManager>& t);
  void Start() override;
  void Reflect(FieldVisitor& v) override;
};

/// Plays the tween on its object each time the object is shown, and stops it (back at its start)
/// once it has run for tweenTimeUntilStop seconds of game time.
class TweenOnEnableForSeconds final : public Behaviour {
  ENGINE_TYPE(TweenOnEnableForSeconds, Behaviour)

 public:
  float tweenTimeUntilStop = 3;
  Ref<UITweener> selfTween;
  float timeSinceEnable = 0;

  void Awake() override;
  void OnEnable() override;
  void Update() override;
  void Reflect(FieldVisitor& v) override;
};

/// Called by an animation event of the splash logo: plays the audio source on the same object.
class SplashEvents final : public Behaviour {
  ENGINE_TYPE(SplashEvents, Behaviour)

 public:
  void playLogo();
  static void Describe(TypeBuilder<SplashEvents>& t);
};

}  // namespace tg
