#pragma once
// The main menu (scene 0): cash and experience, the menu music, the settings screen (music
// volume and switch, controller mode, graphics level), the quit dialog with the device back key,
// and the way to the garage. Buttons are bound in the scene to the handlers below and told apart
// by the pressed object's name. Advert hooks behave as if no advert were available.
#include <memory>
#include <string>

#include "engine/Audio.h"
#include "engine/Component.h"
#include "engine/Scene.h"
#include "engine/ui/EventDelegate.h"
#include "engine/ui/UIButton.h"
#include "engine/ui/UILabel.h"
#include "engine/ui/UIProgressBar.h"
#include "engine/ui/UISprite.h"
#include "engine/ui/UIToggle.h"
#include "engine/ui/UITweener.h"
#include "engine/ui/UIWidget.h"

namespace tg {
using namespace engine;

class MainMenu final : public Behaviour {
  ENGINE_TYPE(MainMenu, Behaviour)

 public:
  std::shared_ptr<AsyncOperation> _async;
  Ref<AudioClip> _bgMusic;
  Ref<GameObject> _bgMusicObj;
  int _playerCash = 0;
  int _gfxValue = 1;
  int _controllerValue = 0;
  bool _rewardedComp = false;
  Ref<UIWidget> _widgetLoading;
  Ref<UILabel> _txtPlayerCash, _txtExperience;
  Ref<UISprite> _spriteBG;
  Ref<UIWidget> _widgetMessage;
  Ref<UILabel> _txtMessage;
  Ref<UITweener> _tweenBG;
  Ref<UITweener> _tweenQ1, _tweenQ2;
  Ref<UITweener> _tweenSettings;
  Ref<UITweener> _tweenGiftRemark;
  Ref<UISlider> _sliderMusic;
  Ref<UIToggle> _toogleMusic;
  Ref<UIButton> _buttonController;
  Ref<UILabel> _txtController;
  Ref<UIButton> _buttonGFX;
  Ref<UILabel> _txtGfx;
  /// What the device back key does: "QuitOpen", "QuitClose" or nothing (empty). Kept across
  /// scene loads until the next menu set-up overwrites it.
  static inline std::string closeDialogCallback;

  void OnClickButtons(GameObject* pressed);
  void OnClickSettings(GameObject* control);
  void QuitOpen();
  void QuitClose();

  void SetVariablesOnStart();
  void CreateBGMusic();
  void LoadSettings();
  void SaveEvent();
  void ChangeSettingsValues();
  void ClickAsync(int level);

  /// Captions of the settings values; any value other than 0 and 1 shows that of 2.
  static const char* GraphicsCaption(int value);
  static const char* ControllerCaption(int value);

  static void Describe(TypeBuilder<MainMenu>& t);
  void Awake() override;
  void Start() override;
  void Update() override;
  void Reflect(FieldVisitor& v) override;

 private:
  /// Pause the listener exactly when music is off; master volume from the slider.
  void ApplyAudio();
  void CloseSettings();
  DelegateId quitLink_ = 0;
};

}  // namespace tg
