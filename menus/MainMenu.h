#pragma once
// The main menu (scene 0): cash and experience, the menu music, the settings screen (music
// volume and switch, controller mode, graphics level), the quit dialog with the device back key,
// and the way to the garage. Buttons are bound in the scene to the handlers below and told apart
// by the pressed object's name. With the adverts: the consent panel at every start until the
// player accepts personalised adverts, a free-cash reward for a rewarded advert, house adverts in
// the menu and its quit dialog, and the store links.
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
#include "menus/AdvertHooks.h"

namespace tg {
using namespace engine;

/// The menu's holder of the free-cash (watch-advert) button.
struct DeactivateItem {
  Ref<GameObject> _buttonWatch;
  /// Shows the button exactly while a rewarded advert is ready.
  void ChangeWatchVideo(bool _onOff);
  void Reflect(FieldVisitor& v);
};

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

  // Consent panel.
  Ref<GameObject> panel_privacy;
  bool privacy_accepted = false;
  Ref<UIWidget> widget_checkbox;
  Ref<GameObject> panel_privacy_preferences_manage, panel_privacy_preferences_close;
  Ref<UIToggle> privacy_toggle;
  Ref<GameObject> privacy_label_accept, privacy_label_reject;
  Ref<GameObject> privacy_label_check_true, privacy_label_check_false;
  Ref<UISprite> privacy_continue_background;
  Color privacy_color_accept{0.53f, 0.73f, 0.2f, 1}, privacy_color_reject{0.6f, 0.6f, 0.6f, 1};
  Ref<UISprite> background;

  // Advert hooks.
  DeactivateItem _deactivateInstance;
  Ref<UILabel> _txtLittleInfo;
  Ref<AudioClip> _audioSuccesPurchase;
  Ref<GameObject> panel_ias_game;
  Ref<UIWidget> quit_ias;
  /// The studio's terms-of-service and privacy page.
  std::string privacyUrl;

  /// What the device back key does: "QuitOpen", "QuitClose" or nothing (empty). Kept across
  /// scene loads until the next menu set-up overwrites it.
  static inline std::string closeDialogCallback;

  void OnClickButtons(GameObject* pressed);
  void OnClickSettings(GameObject* control);
  void QuitOpen();
  void QuitClose();

  // Consent panel.
  void PrivacyToggleChanged();
  void PressedPreferencesManage();
  void PressedPreferencesClose();
  void PressedPrivacyContinue();

  // Advert hooks.
  void OnClickGift();
  void goToAppPage();
  void goToMoreGames();
  void goToPrivacy();
  /// The repeating house-advert check, invoked by name.
  void IASReadyProcess();
  bool CheckIASReady() const;
  void RewardedAdCompletedHandler();
  void RewardedAdSkippedHandler();
  void InterstitialAdCompletedHandler();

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
  void OnEnable() override;
  void OnDisable() override;
  void Reflect(FieldVisitor& v) override;

 private:
  /// Pause the listener exactly when music is off; master volume from the slider.
  void ApplyAudio();
  void CloseSettings();
  void ShowHouseAdverts();
  /// The reward message over the dimmed background.
  void ShowRewardMessage(const std::string& text);
  DelegateId quitLink_ = 0;
  RewardGate reward_;
  bool rewardGranted_ = false;  // the showing now ending paid its reward
  Adverts::Subscription adverts_;
  Ref<AudioSource> audio_;
};

}  // namespace tg
