#pragma once
// The in-level HUD controller on "UIRoot": the instruction message box, the dimming background,
// the pause menu with its settings page, the loading overlay, the fade-in, and the panels of the
// job board, coupling, fuel and the finish screen. Every panel follows the panel convention
// (engine/ui/UIPanel.h). With the adverts: a top banner while the pause menu or the finish screen
// is up, an interstitial before a restart and when the fuel panel opens, a rewarded cash bonus
// on the finish screen and house adverts in the pause menu and the finish screen.
#include <memory>

#include "engine/Audio.h"
#include "engine/Component.h"
#include "engine/Routine.h"
#include "engine/Scene.h"
#include "engine/ui/UILabel.h"
#include "engine/ui/UIProgressBar.h"
#include "engine/ui/UISprite.h"
#include "engine/ui/UIToggle.h"
#include "engine/ui/UITweener.h"
#include "engine/ui/UIWidget.h"
#include "engine/vehicle/VehicleController.h"
#include "menus/AdvertHooks.h"

namespace tg {
using namespace engine;

/// Why a screen asked for an interstitial; kept by each screen, never read by the advert manager.
enum class InterstitialCompletedState {
  NONE = 0,
  PRESSED_SETTINGS = 1,
  PRESSED_SETTINGS_BACK = 2,
  PRESSED_PLAY = 3,
  PRESSED_RIGHT = 4,
  PRESSED_LEFT = 5,
  PRESSED_BACK = 6,
  PRESSED_FREE_STUFF = 7,
  PRESSED_FREE_STUFF_BACK = 8,
  PRESSED_PAUSE = 9,
  FINISH_PRESSED_MAIN_MENU = 10,
  FINISH_PRESSED_GARAGE = 11,
  FINISH_PRESSED_RESTART = 12,
};
const EnumInfo& EnumInfoOf(InterstitialCompletedState);

class UIManager final : public Behaviour {
  ENGINE_TYPE(UIManager, Behaviour)

 public:
  Ref<VehicleDashboard> _inputs;
  bool inTriggerFuel = false;
  bool inJobs = false;
  bool hasTakenJob = false;
  bool isEmpty = false;
  bool fuelReversePlayed = false;
  bool adsShowed = false;
  Ref<UIWidget> _widgetLoading;
  std::shared_ptr<AsyncOperation> _async;
  Ref<AudioClip> _transitions;
  Ref<AudioClip> _cashClip;
  Ref<UISlider> _sliderMusic;
  Ref<UIToggle> _toogleMusic;
  Ref<UILabel> _txtController;
  int _controllerValue = 0;
  int _gfxValue = 1;
  Ref<GameObject> _buttonFuelTake, _buttonFuelTOff;
  Ref<UILabel> _txtFuel;
  Ref<UITweener> _tweenFuel;
  Ref<GameObject> ingameMessageContainer;
  Ref<UILabel> ingameMessageLabel;
  Ref<UILabel> _txtEngineWarning;
  Ref<UIWidget> _widgetBG;
  Ref<Transform> _widgetPauseScreen;
  Ref<UITweener> _tweenBG, _tweenJobs, _tweenPauseScreen, _tweenParkInfo, _tweenSettings, _tweenConnect,
      _tweenDeconnect, _tweenEngineWarning;
  Ref<UITweener> _tweenFinish, _tweenCont1, _tweenCont2, _tweenCont3, _tweenTotalCash, _tweenButtons,
      _tweenLastClick;
  Ref<GameObject> _finish, _lastClick2, _totalClick2;
  Ref<UILabel> _txtExperience, _txtJobPrice, _txtJobPriceResult, _txtCargo, _txtCargoResult, _txtDoubleCash,
      _txtTotalCash;
  int _totalCash = 0;
  Ref<UISprite> fader;
  float fadeTime = 1;
  Ref<GameObject> ias_finish, ias_pause;
  InterstitialCompletedState _interstitialCompletedState = InterstitialCompletedState::NONE;

  // Instruction message box.
  /// Deactivates and activates the message box (restarting its appearance) and sets its text.
  void ShowMessage(const std::string& text);
  void HideMessage();

  // Settings and pause.
  void LoadSettings();
  void ChangeSettingsValues();
  void SaveEvent();
  void SetOnFinihesFirst();
  void SetActiveOnFinish(GameObject* go);
  Routine FadeToClear();
  void OnClickPause(GameObject* pressed);
  void PauseOpenFast();
  void ClickAsync(int level);
  Routine LoadLevelWithBar(int level);
  Routine DoBPlayRoutine();
  void ShowInterstitial(InterstitialCompletedState state);
  /// Shows interstitial slot 0 behind the loading overlay.
  Routine WaitThenShowInt();
  /// All three house adverts of the pause menu's slot are ready.
  bool CheckIASReady() const;
  /// The rating button.
  void goToAppPage();
  void InterstitialAdCompletedHandler();
  /// The finish screen's bonus for a watched rewarded advert.
  void RewardedAdCompletedHandler();

  // Job board panels.
  void JobsShow(bool direction);
  void JobsChange(bool direction);
  void JobsComplete();
  void JobsBack();
  void CloseEngine();

  // Coupling panels.
  void PlayConnect(bool direction);
  void PlayDeconnect(bool direction);
  void ShowInfoParking();
  void CloseInfoParking();

  // Finish screen.
  void playFinish(Transform* lastPosition);

  // Fuel panel.
  void PlayFuel(bool direction);
  void TakeFuel();
  void ChangeFuelTween(bool direction);
  void EmptyFuel();
  bool getFuelReversePlayed() const { return fuelReversePlayed; }
  void setFuelReversePlayed() { fuelReversePlayed = false; }
  /// "(1 - fuel) x 200 Lt", whole litres.
  std::string MissingFuelText() const;

  static void Describe(TypeBuilder<UIManager>& t);
  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnApplicationPause(bool paused) override;
  void Reflect(FieldVisitor& v) override;

 private:
  VehicleController* truck() const;
  bool engineOn() const;
  void PlayTransition();
  void ApplySettings();
  void ReturnToPauseMenu();
  void ShowPanel(const Ref<UITweener>& tween);
  void HidePanel(const Ref<UITweener>& tween);
  Ref<AudioSource> audio_;
  RewardGate reward_;
  Adverts::Subscription adverts_;
};

}  // namespace tg
