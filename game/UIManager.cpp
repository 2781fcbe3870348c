/*
 * Runs the in-level HUD: pressed buttons are told apart by object name in OnClickPause, while
 * other methods open and close the panels for jobs, coupling, parking, fuel and the finish.
 * ShowPanel and HidePanel pass over a missing tween, so a scene may lack a panel. The time scale
 * and the audio listener's pause are shared state: a screen that stops the game sets the scale to
 * 0, and the code that closes it has to set it back to 1. Awake loads the settings before Start
 * prepares the tweens and begins the fade-in. playFinish stores the job's payout and reveals the
 * results.
 */
#include "game/UIManager.h"

#include <optional>
#include <string>

#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "engine/persist/Preferences.h"
#include "engine/persist/SaveFile.h"
#include "engine/ui/Screens.h"
#include "engine/ui/Tweens.h"
#include "engine/ui/UIPanel.h"
#include "game/Formats.h"
#include "game/GameVariables.h"
#include "menus/PlayerFiles.h"
#include "menus/SaveData.h"
#include "services/RatingPopupManager.h"

namespace tg {

ENGINE_DEFINE_TYPE(UIManager)

const EnumInfo& EnumInfoOf(InterstitialCompletedState) {
  static const EnumInfo info{"InterstitialCompletedState",
                             {{0, "NONE"},
                              {1, "PRESSED_SETTINGS"},
                              {2, "PRESSED_SETTINGS_BACK"},
                              {3, "PRESSED_PLAY"},
                              {4, "PRESSED_RIGHT"},
                              {5, "PRESSED_LEFT"},
                              {6, "PRESSED_BACK"},
                              {7, "PRESSED_FREE_STUFF"},
                              {8, "PRESSED_FREE_STUFF_BACK"},
                              {9, "PRESSED_PAUSE"},
                              {10, "FINISH_PRESSED_MAIN_MENU"},
                              {11, "FINISH_PRESSED_GARAGE"},
                              {12, "FINISH_PRESSED_RESTART"}}};
  return info;
}

namespace {
constexpr const char* kTurnOffEngine = "PLEASE TURN OFF ENGINE!";
constexpr const char* kTurnOnEngine = "TURN ON ENGINE!";

using Screens::SetActive;
using Screens::SetText;
}  // namespace

void UIManager::Describe(TypeBuilder<UIManager>& t) {
  t.Method("OnClickPause", &UIManager::OnClickPause)
      .Method("JobsBack", &UIManager::JobsBack)
      .Method("CloseInfoParking", &UIManager::CloseInfoParking)
      .Method("TakeFuel", &UIManager::TakeFuel)
      .Method("SetActiveOnFinish", &UIManager::SetActiveOnFinish)
      .Method("goToAppPage", &UIManager::goToAppPage);
}

void UIManager::Reflect(FieldVisitor& v) {
  v.Field("_inputs", _inputs);
  v.Field("inTriggerFuel", inTriggerFuel);
  v.Field("inJobs", inJobs);
  v.Field("hasTakenJob", hasTakenJob);
  v.Field("isEmpty", isEmpty);
  v.Field("fuelReversePlayed", fuelReversePlayed);
  v.Field("adsShowed", adsShowed);
  v.Field("_widgetLoading", _widgetLoading);
  v.Field("_transitions", _transitions);
  v.Field("_cashClip", _cashClip);
  v.Field("_sliderMusic", _sliderMusic);
  v.Field("_toogleMusic", _toogleMusic);
  v.Field("_txtController", _txtController);
  v.Field("_controllerValue", _controllerValue);
  v.Field("_gfxValue", _gfxValue);
  v.Field("_buttonFuelTake", _buttonFuelTake);
  v.Field("_buttonFuelTOff", _buttonFuelTOff);
  v.Field("_txtFuel", _txtFuel);
  v.Field("_tweenFuel", _tweenFuel);
  v.Field("ingameMessageContainer", ingameMessageContainer);
  v.Field("ingameMessageLabel", ingameMessageLabel);
  v.Field("_txtEngineWarning", _txtEngineWarning);
  v.Field("_widgetBG", _widgetBG);
  v.Field("_widgetPauseScreen", _widgetPauseScreen);
  v.Field("_tweenBG", _tweenBG);
  v.Field("_tweenJobs", _tweenJobs);
  v.Field("_tweenPauseScreen", _tweenPauseScreen);
  v.Field("_tweenParkInfo", _tweenParkInfo);
  v.Field("_tweenSettings", _tweenSettings);
  v.Field("_tweenConnect", _tweenConnect);
  v.Field("_tweenDeconnect", _tweenDeconnect);
  v.Field("_tweenEngineWarning", _tweenEngineWarning);
  v.Field("_tweenFinish", _tweenFinish);
  v.Field("_tweenCont1", _tweenCont1);
  v.Field("_tweenCont2", _tweenCont2);
  v.Field("_tweenCont3", _tweenCont3);
  v.Field("_tweenTotalCash", _tweenTotalCash);
  v.Field("_tweenButtons", _tweenButtons);
  v.Field("_tweenLastClick", _tweenLastClick);
  v.Field("_finish", _finish);
  v.Field("_lastClick2", _lastClick2);
  v.Field("_totalClick2", _totalClick2);
  v.Field("_txtExperience", _txtExperience);
  v.Field("_txtJobPrice", _txtJobPrice);
  v.Field("_txtJobPriceResult", _txtJobPriceResult);
  v.Field("_txtCargo", _txtCargo);
  v.Field("_txtCargoResult", _txtCargoResult);
  v.Field("_txtDoubleCash", _txtDoubleCash);
  v.Field("_txtTotalCash", _txtTotalCash);
  v.Field("_totalCash", _totalCash);
  v.Field("fader", fader);
  v.Field("fadeTime", fadeTime);
  v.Field("ias_finish", ias_finish);
  v.Field("ias_pause", ias_pause);
  v.Field("_interstitialCompletedState", _interstitialCompletedState);
}

// Set-up ---------------------------------------------------------------------------------------

void UIManager::Awake() {
  _inputs = gameObject().GetComponent<VehicleDashboard>();
  audio_ = gameObject().GetComponent<AudioSource>();
  // The settings come first, because the controller label and the listener's pause below both read
  // what LoadSettings puts into the fields and widgets. A missing music toggle counts as music off
  // for the listener.
  LoadSettings();
  ChangeSettingsValues();
  AudioListener::SetPause(!(_toogleMusic && _toogleMusic->value));
  SetOnFinihesFirst();
}

void UIManager::Start() {
  adsShowed = false;
  // Position tweens start from where their widget stands in the scene.
  for (const Ref<UITweener>* t : {&_tweenFuel, &_tweenPauseScreen, &_tweenParkInfo, &_tweenSettings, &_tweenConnect,
                                  &_tweenDeconnect, &_tweenEngineWarning, &_tweenButtons, &_tweenLastClick})
    Screens::RecordStartPosition(*t);
  SetActive(ias_pause, false);
  SetActive(ias_finish, false);
  Screens::HideLoading(_widgetLoading.get());
  if (Transform* pause = _widgetPauseScreen.get()) pause->gameObject().SetActive(false);
  _interstitialCompletedState = InterstitialCompletedState::NONE;
  Adverts::RefreshHouseAdverts(false);
  Adverts::HideBanner();
  StartCoroutine(FadeToClear());
}

void UIManager::OnEnable() {
  // The callbacks capture this, so the subscription may live only while the component is enabled;
  // OnDisable ends it.
  adverts_.Start({.rewarded = [this] { RewardedAdCompletedHandler(); },
                  .rewardClosed = [this] { reward_.Ended(); },
                  .interstitialClosed = [this] { InterstitialAdCompletedHandler(); }});
}

void UIManager::OnDisable() { adverts_.Stop(); }

void UIManager::SetOnFinihesFirst() {
  // The finish screen's rows are left out, since playFinish chains them and they have to stay
  // visible after sliding in. The background is included, and playFinish takes its handler off
  // again.
  for (const Ref<UITweener>* t : {&_tweenBG, &_tweenJobs, &_tweenPauseScreen, &_tweenParkInfo, &_tweenSettings,
                                  &_tweenConnect, &_tweenDeconnect, &_tweenEngineWarning, &_tweenFuel})
    if (UITweener* tween = t->get()) UIPanel::SetDeactivateOnFinish(*tween);
}

void UIManager::SetActiveOnFinish(GameObject* go) {
  if (go) go->SetActive(false);
}

Routine UIManager::FadeToClear() {
  UISprite* sprite = fader.get();
  if (!sprite) co_return;
  sprite->gameObject().SetActive(true);
  sprite->color = {0, 0, 0, 1};
  // With fadeTime 2 the rate is 0.5, so a frame of 0.1 s adds 0.05 to the progress and lowers the
  // alpha from 1 to 0.95. A time of zero or less gives a huge rate instead of a division by zero,
  // which ends the fade after the first frame with elapsed time.
  const float rate = fadeTime > 0 ? 1.0f / fadeTime : 1e9f;
  float progress = 0;
  while (progress < 1) {
    sprite->color = {0, 0, 0, 1 - Clamp01(progress)};
    progress += rate * Time::deltaTime();
    co_await NextFrame();
    // The sprite can be destroyed while the routine is suspended, so the reference is checked
    // again before the raw pointer is used.
    if (!fader) co_return;
  }
  sprite->color = {0, 0, 0, 0};
  sprite->gameObject().SetActive(false);
}

// Message box ------------------------------------------------------------------------------------

void UIManager::ShowMessage(const std::string& text) {
  if (GameObject* box = ingameMessageContainer.get()) {
    box->SetActive(false);
    box->SetActive(true);
  }
  SetText(ingameMessageLabel, text);
}

void UIManager::HideMessage() { SetActive(ingameMessageContainer, false); }

// Panels -----------------------------------------------------------------------------------------

void UIManager::ShowPanel(const Ref<UITweener>& tween) {
  if (UITweener* t = tween.get()) UIPanel::Show(*t);
}

void UIManager::HidePanel(const Ref<UITweener>& tween) {
  if (UITweener* t = tween.get()) UIPanel::Hide(*t);
}

void UIManager::PlayTransition() {
  if (AudioSource* source = audio_.get()) {
    source->clip = _transitions;
    // With music on, the sound must be heard although the pause menu has just paused the listener,
    // so the source ignores that pause. With music off it obeys it, and the paused listener keeps
    // it silent.
    source->ignoreListenerPause = _toogleMusic && _toogleMusic->value;
    source->Play();
  }
}

VehicleController* UIManager::truck() const {
  // The dashboard's vehicle wins; the global controller stands in when there is no dashboard or it
  // has no vehicle. The result can still be null, so callers check it.
  if (VehicleDashboard* d = _inputs.get())
    if (VehicleController* v = d->vehicle()) return v;
  return GameVariables::carController.get();
}

bool UIManager::engineOn() const {
  // A dashboard's answer is final here, even when it has no vehicle; the vehicle's own flag counts
  // only without a dashboard, and no vehicle at all reads as engine off.
  if (VehicleDashboard* d = _inputs.get()) return d->engineRunning();
  VehicleController* v = truck();
  return v && v->engineRunning;
}

// Settings ---------------------------------------------------------------------------------------

void UIManager::LoadSettings() {
  const SettingsRecord settings = PlayerFiles::ReadSettings();
  _gfxValue = settings.graphicsLevel;
  _controllerValue = settings.controller;
  if (UISlider* slider = _sliderMusic.get()) {
    slider->SetValue(settings.musicVolume, false);
    // The slider is shown only while music is on, as the check box keeps it.
    slider->gameObject().SetActive(settings.musicOn);
  }
  if (UIToggle* toggle = _toogleMusic.get()) toggle->SetValue(settings.musicOn, false);
  ApplySettings();
}

void UIManager::ApplySettings() {
  // Volume is taken from the slider, not from the record, so LoadSettings has to set the slider
  // before it calls this.
  if (UISlider* slider = _sliderMusic.get()) AudioListener::SetVolume(slider->value);
  // Value 0 selects the steering wheel and 1 clears both flags, leaving the buttons; any other
  // value, such as 2, selects tilt. ChangeSettingsValues names the same three cases.
  VehicleSettings::useSteeringWheel = _controllerValue == 0;
  VehicleSettings::useAccelerometer = _controllerValue != 0 && _controllerValue != 1;
}

void UIManager::ChangeSettingsValues() {
  SetText(_txtController, _controllerValue == 0 ? "STEERING" : _controllerValue == 1 ? "BUTTONS" : "TILT");
}

void UIManager::SaveEvent() {
  SettingsRecord settings;
  settings.musicVolume = _sliderMusic ? _sliderMusic->value : 1.0f;
  settings.graphicsLevel = _gfxValue;
  settings.controller = _controllerValue;
  settings.musicOn = _toogleMusic ? _toogleMusic->value : true;
  PlayerFiles::WriteSettings(settings);
  ApplySettings();
}

// Pause menu -------------------------------------------------------------------------------------

void UIManager::OnClickPause(GameObject* pressed) {
  if (Screens::MultiTouch() || !pressed) return;
  // The finish screen's leave buttons carry their own names so that every HUD name stays unique;
  // they act as the pause menu's.
  std::string name = pressed->name;
  if (name == "BFinishMainMenu") name = "BMainMenu";
  if (name == "BFinishRestart") name = "BRestart";
  if (name == "WatchTotal") name = "Watch";
  const bool musicOn = _toogleMusic && _toogleMusic->value;
  if (name == "BPause") {
    Adverts::ShowTopBanner();
    ShowPanel(_tweenBG);
    ShowPanel(_tweenPauseScreen);
    if (musicOn) {
      AudioListener::SetPause(true);
      PlayTransition();
    }
    if (CheckIASReady()) SetActive(ias_pause, true);
    Time::SetTimeScale(0);
  } else if (name == "BContinue") {
    Adverts::HideBanner();
    HidePanel(_tweenBG);
    HidePanel(_tweenPauseScreen);
    PlayTransition();
    AudioListener::SetPause(!musicOn);
    SetActive(ias_pause, false);
    Time::SetTimeScale(1);
    Adverts::RefreshHouseAdverts(true);
  } else if (name == "BSettings") {
    SetActive(ias_pause, false);
    ShowPanel(_tweenSettings);
    HidePanel(_tweenPauseScreen);
    PlayTransition();
    Adverts::RefreshHouseAdverts(true);
  } else if (name == "Watch") {
    Adverts::ShowOrLoadReward(reward_);
  } else if (name == "BSettingsSave") {
    SaveEvent();
    ReturnToPauseMenu();
  } else if (name == "BSettingsBack") {
    // Reading the stored settings again drops what was changed on the page without saving,
    // including a volume that the slider already applied.
    LoadSettings();
    ChangeSettingsValues();
    ReturnToPauseMenu();
  } else if (name == "ButtonController") {
    // Steps through 0, 1, 2 and back to 0. Just the field and the label change here; the steering
    // flags follow when SaveEvent calls ApplySettings.
    _controllerValue = (_controllerValue + 1) % 3;
    ChangeSettingsValues();
  } else if (name == "Slider") {
    // Dragging the slider to 0 switches the music toggle off instead of setting a silent volume.
    // The check box branch is the counterpart: switched on with the slider at 0, it lifts the
    // slider to 0.5 so that music comes back audible.
    if (_sliderMusic && _sliderMusic->value > 0)
      AudioListener::SetVolume(_sliderMusic->value);
    else if (_toogleMusic)
      _toogleMusic->SetValue(false, true);
  } else if (name == "CheckBox") {
    if (_toogleMusic && _sliderMusic) {
      _sliderMusic->gameObject().SetActive(_toogleMusic->value);
      if (_toogleMusic->value && _sliderMusic->value == 0) _sliderMusic->SetValue(0.5f, true);
    }
  } else if (name == "BMainMenu") {
    // The pause menu and the finish screen leave the time scale at 0, so it is put back before
    // another scene is loaded; the restart branch does the same.
    Time::SetTimeScale(1);
    ClickAsync(Screens::kMainMenu);
  } else if (name == "BRestart") {
    Time::SetTimeScale(1);
    StartCoroutine(DoBPlayRoutine());
  }
}

void UIManager::ReturnToPauseMenu() {
  ShowPanel(_tweenPauseScreen);
  HidePanel(_tweenSettings);
  PlayTransition();
  if (CheckIASReady()) SetActive(ias_pause, true);
}

void UIManager::OnApplicationPause(bool paused) {
  // A screen that already stops the game (the pause menu, its settings page, the finish screen,
  // the parking info) is left as the player left it: a pause menu over it would let Continue run
  // the game beneath it. Neither does an interstitial, also one that a restart asked for and
  // that opened over the new level.
  if (paused && !adsShowed && !Adverts::InterstitialVisible() && Time::timeScale() != 0) PauseOpenFast();
}

void UIManager::PauseOpenFast() {
  Adverts::ShowTopBanner();
  // Sets the end state of the pause menu at once, without tweens or the transition sound:
  // background alpha 0.85 and the menu at height 64. The fader is made clear too, so that it does
  // not cover the menu.
  if (UIWidget* bg = _widgetBG.get()) {
    bg->gameObject().SetActive(true);
    bg->alpha = 0.85f;
  }
  if (Transform* pause = _widgetPauseScreen.get()) {
    pause->gameObject().SetActive(true);
    Vector3 p = pause->localPosition();
    pause->SetLocalPosition({p.x, 64, p.z});
  }
  if (UISprite* f = fader.get()) f->alpha = 0;
  if (_toogleMusic && _toogleMusic->value) AudioListener::SetPause(true);
  Time::SetTimeScale(0);
}

void UIManager::ClickAsync(int level) {
  Screens::ShowLoading(_widgetLoading.get());
  StartCoroutine(LoadLevelWithBar(level));
}

Routine UIManager::LoadLevelWithBar(int level) { return Screens::LoadScene(level, _async); }

Routine UIManager::DoBPlayRoutine() {
  if (UIWidget* loading = _widgetLoading.get()) loading->alpha = 1;
  co_await Adverts::InterstitialBeforeLoad();
  ClickAsync(Screens::kLevel);
}

void UIManager::ShowInterstitial(InterstitialCompletedState state) {
  // The state is kept only when an advert is about to be shown; with none ready, or with adverts
  // removed, it goes straight back to NONE and the overlay is hidden.
  _interstitialCompletedState = state;
  if (Adverts::InterstitialReady() && !Adverts::AdsRemoved()) {
    StartCoroutine(WaitThenShowInt());
    return;
  }
  _interstitialCompletedState = InterstitialCompletedState::NONE;
  Screens::HideLoading(_widgetLoading.get());
}

Routine UIManager::WaitThenShowInt() {
  Screens::ShowLoading(_widgetLoading.get());
  // The waits use real time, so they also run out while the time scale is 0. The advert is asked
  // for after 1 s, the request is cancelled at 2 s and the overlay goes at 2.5 s.
  co_await WaitForSecondsRealtime(1);
  // Set before the advert opens, because an advert can send the app to the background and
  // OnApplicationPause must not open the pause menu for it. The closing handler clears it.
  adsShowed = true;
  Adverts::ShowInterstitial();
  co_await WaitForSecondsRealtime(1);
  Adverts::CancelInterstitial();
  co_await WaitForSecondsRealtime(0.5);
  Screens::HideLoading(_widgetLoading.get());
}

void UIManager::InterstitialAdCompletedHandler() {
  if (_interstitialCompletedState == InterstitialCompletedState::PRESSED_FREE_STUFF) {
    _interstitialCompletedState = InterstitialCompletedState::NONE;
    Screens::HideLoading(_widgetLoading.get());
  }
  Time::SetTimeScale(1);
  adsShowed = false;
}

bool UIManager::CheckIASReady() const { return Adverts::HouseAdvertsReady(); }

void UIManager::goToAppPage() {
  if (RatingPopupManager* links = RatingPopupManager::instance.get()) {
    links->OpenRateLinkURL();
    return;
  }
  Debug::Log("Rating: no store link is configured in this build");
}

// Job board --------------------------------------------------------------------------------------

void UIManager::JobsShow(bool direction) {
  // Entering the marker shows what switching the engine on or off there would show.
  if (direction) {
    JobsChange(engineOn());
    return;
  }
  HidePanel(_tweenBG);
  HidePanel(_tweenEngineWarning);
  // The board is hidden only while its finish list is empty. One with a callback still attached,
  // such as the one JobsComplete passes to destroy the widget, is left to finish by itself.
  if (UITweener* board = _tweenJobs.get(); board && board->onFinished.Count() == 0) HidePanel(_tweenJobs);
}

void UIManager::JobsChange(bool direction) {
  // True means the engine runs: the warning replaces the board until the engine is off. Board and
  // warning are exchanged as a pair, so that the two are not up together.
  if (direction) {
    SetText(_txtEngineWarning, kTurnOffEngine);
    ShowPanel(_tweenEngineWarning);
    HidePanel(_tweenBG);
    HidePanel(_tweenJobs);
  } else {
    ShowPanel(_tweenBG);
    ShowPanel(_tweenJobs);
    HidePanel(_tweenEngineWarning);
  }
}

void UIManager::JobsComplete() {
  SetText(_txtEngineWarning, kTurnOnEngine);
  ShowPanel(_tweenEngineWarning);
  HidePanel(_tweenBG);
  if (UITweener* board = _tweenJobs.get()) {
    // The board is used once: its widget goes when it has slid out.
    board->onFinished.Clear();
    // The widget is captured as a plain pointer because the callback runs after this method has
    // returned. Clearing the list first keeps older handlers from running along with it.
    GameObject* widget = &board->gameObject();
    UIPanel::Hide(*board, [widget] { Destroy(widget); });
  }
}

void UIManager::JobsBack() {
  SetText(_txtEngineWarning, kTurnOnEngine);
  ShowPanel(_tweenEngineWarning);
  HidePanel(_tweenBG);
  HidePanel(_tweenJobs);
}

void UIManager::CloseEngine() {
  if (UITweener* warning = _tweenEngineWarning.get(); warning && warning->gameObject().activeSelf())
    HidePanel(_tweenEngineWarning);
}

// Coupling ---------------------------------------------------------------------------------------

void UIManager::PlayConnect(bool direction) {
  if (direction)
    ShowPanel(_tweenConnect);
  else
    HidePanel(_tweenConnect);
}

void UIManager::PlayDeconnect(bool direction) {
  if (direction)
    ShowPanel(_tweenDeconnect);
  else
    HidePanel(_tweenDeconnect);
}

void UIManager::ShowInfoParking() {
  ShowPanel(_tweenBG);
  ShowPanel(_tweenParkInfo);
  Time::SetTimeScale(0);
  ShowMessage("PARK THE TRAILER ON THE GREEN ZONE\nMAY NEED TO REVERSE INTO POSITION");
}

void UIManager::CloseInfoParking() {
  HidePanel(_tweenBG);
  HidePanel(_tweenParkInfo);
  Time::SetTimeScale(1);
}

// Finish screen ----------------------------------------------------------------------------------

void UIManager::playFinish(Transform* lastPosition) {
  // Works in a fixed order: read the job and the doubling switch, stop time and sound, chain the
  // rows, fill the labels, store the payout, and only then play the first tween. The callbacks are
  // therefore attached before the first row can finish.
  Preferences::SetInt(PlayerFiles::kDoneFirstMissionKey, 1);
  const JobProperty job = GameVariables::selectedJob;
  // A switch that cannot be read counts as off, so a damaged entry costs the doubling but not the
  // payout.
  bool doubling = false;
  try {
    doubling = SaveFile::EntryExists(kPayoutDoublingEntry) && SaveFile::LoadEntry(kPayoutDoublingEntry);
  } catch (const SaveFileError& e) {
    Debug::LogError(std::string("Payout: the doubling switch reads as off (") + e.what() + ")");
  }

  const bool rewardReady = Adverts::RewardReady();
  Time::SetTimeScale(0);
  AudioListener::SetPause(true);

  if (UITweener* bg = _tweenBG.get()) {
    bg->gameObject().SetActive(true);
    // A single handler here is taken to be the one that deactivates the background when its tween
    // ends; it is removed so that the background stays up behind the results.
    if (bg->onFinished.Count() == 1) bg->onFinished.RemoveAt(0);
  }
  SetActive(_finish, true);

  // The reveal: each row slides in when the one before has finished.
  auto chain = [this](const Ref<UITweener>& from, Ref<UITweener> next, bool houseAdvertHook) {
    // Appends to the finish list of `from` a callback that shows and plays `next`. Captures are by
    // value because the callbacks run after playFinish has returned. An empty `from` adds nothing,
    // and an empty `next` ends the reveal at that row.
    UITweener* t = from.get();
    if (!t) return;
    t->onFinished.Add([this, next, houseAdvertHook] {
      if (houseAdvertHook && CheckIASReady()) SetActive(ias_finish, true);
      if (UITweener* n = next.get()) {
        PlayTransition();
        n->gameObject().SetActive(true);
        n->PlayForward();
      }
    });
  };
  // The order is finish, three content rows, total cash, buttons, last click. Only the step after
  // the buttons can bring up the house adverts, and it does so even if _tweenLastClick is missing.
  chain(_tweenFinish, _tweenCont1, false);
  chain(_tweenCont1, _tweenCont2, false);
  chain(_tweenCont2, _tweenCont3, false);
  chain(_tweenCont3, _tweenTotalCash, false);
  chain(_tweenTotalCash, _tweenButtons, false);
  chain(_tweenButtons, _tweenLastClick, true);

  SetText(_txtExperience, std::to_string(job.experience));
  SetText(_txtJobPrice, std::to_string(job.JobPrice));
  SetText(_txtJobPriceResult, std::to_string(job.JobPrice));
  SetText(_txtCargo, std::to_string(job.cargoCondition) + " %");
  SetText(_txtCargoResult, "- " + std::to_string(job.JobPrice * (100 - job.cargoCondition)));

  int total = job.JobPrice;
  if (doubling) {
    SetText(_txtDoubleCash, std::to_string(job.JobPrice));
    total = PlayerFiles::SaturatingAdd(job.JobPrice, job.JobPrice);
  } else {
    SetText(_txtDoubleCash, "-");
  }
  SetText(_txtTotalCash, std::to_string(total));
  _totalCash = total;

  // The rewarded advert's button: in the total row with doubling, else in the last row; neither
  // without an advert, and with doubling the total row then moves down into the gap.
  if (doubling) {
    SetActive(_lastClick2, false);
    if (!rewardReady) {
      SetActive(_totalClick2, false);
      if (UITweener* row = _tweenTotalCash.get()) {
        Transform& t = row->transform();
        t.SetLocalPosition(t.localPosition() - 32.0f * Vec3::up);
      }
    }
  } else {
    SetActive(_totalClick2, false);
    SetActive(_lastClick2, rewardReady);
  }

  // The payout adds to what is stored now, and each value is saved that can be: one file that
  // cannot be written does not keep the others from being saved. Reading never fails; a damaged
  // file is repaired on the way.
  auto save = [](const char* what, auto&& write) {
    try {
      write();
    } catch (const std::exception& e) {
      Debug::LogError(std::string("Payout: the ") + what + " was not saved (" + e.what() + ")");
    }
  };
  PlayerRecord player = PlayerFiles::ReadPlayer();
  player.cash = PlayerFiles::SaturatingAdd(player.cash, total);
  player.experience = PlayerFiles::SaturatingAdd(player.experience, job.experience);
  if (lastPosition) {
    player.lastPosition.position = lastPosition->position();
    player.lastPosition.rotation = lastPosition->rotation();
    player.lastPosition.scale = lastPosition->localScale();
  } else {
    player.lastPosition = {};
  }
  // Set before the save, so the running game has the new balance even when the file cannot be
  // written.
  GameVariables::cash = player.cash;
  save("player data", [&] { PlayerFiles::WritePlayer(player); });

  VehicleController* vehicle = truck();
  save("odometer", [&] { PlayerFiles::WriteDistance(GameVariables::vehicleIndex, vehicle ? vehicle->odometer : 0.f); });

  const float fuel = vehicle ? vehicle->fuel : GameVariables::fuelInput;
  PlayerFiles::WriteFuel(fuel);
  GameVariables::fuelInput = fuel;

  if (UITweener* bg = _tweenBG.get()) bg->PlayForward();
  if (UITweener* f = _tweenFinish.get()) {
    f->gameObject().SetActive(true);
    f->PlayForward();
  }
  if (AudioSource* source = audio_.get()) {
    source->clip = _transitions;
    // The listener was paused above, so the source has to ignore that pause to be heard, here
    // without asking the music toggle.
    source->ignoreListenerPause = true;
    source->Play();
  }
  Adverts::ShowTopBanner();
}

void UIManager::RewardedAdCompletedHandler() {
  const std::optional<int> cash = Adverts::CreditReward(reward_, "Finish screen");
  if (!cash) return;
  GameVariables::cash = *cash;
  // Both offer buttons go, whichever row held one. The label then shows this job's payout plus the
  // bonus, not the whole balance that GameVariables::cash now holds.
  SetActive(_lastClick2, false);
  SetActive(_totalClick2, false);
  SetText(_txtTotalCash, std::to_string(PlayerFiles::SaturatingAdd(_totalCash, Adverts::kRewardCash)));
}

// Fuel -------------------------------------------------------------------------------------------

std::string UIManager::MissingFuelText() const {
  VehicleController* v = truck();
  float fuel = v ? v->fuel : 0.f;
  // A tank at 0.25 gives 0.75 x 200, so "150 Lt"; with no vehicle the fuel counts as 0 and the
  // text is "200 Lt".
  return FormatWhole((1.0 - fuel) * 200.0) + " Lt";
}

void UIManager::PlayFuel(bool direction) {
  // isEmpty means EmptyFuel has already set the buttons and text, so that set-up is kept for this
  // one call and the flag is then cleared. Otherwise a running engine hides the take button and
  // the label asks for the engine to be turned off first.
  if (!isEmpty) {
    if (engineOn()) {
      SetActive(_buttonFuelTake, false);
      SetActive(_buttonFuelTOff, true);
      SetText(_txtFuel, kTurnOffEngine);
    } else {
      SetActive(_buttonFuelTOff, false);
      SetActive(_buttonFuelTake, true);
      SetText(_txtFuel, MissingFuelText());
    }
  }
  isEmpty = false;
  if (direction) {
    ShowPanel(_tweenFuel);
    ShowInterstitial(InterstitialCompletedState::PRESSED_FREE_STUFF);
  } else {
    HidePanel(_tweenFuel);
  }
}

void UIManager::TakeFuel() {
  fuelReversePlayed = true;
  VehicleController* v = truck();
  // The tank is filled before PlayFuel and ToggleEngine, so a text written on the way is worked
  // out from a full tank and the engine is toggled with fuel in it.
  if (v) v->fuel = 1;
  PlayFuel(false);
  if (v) v->ToggleEngine();
  if (AudioSource* source = audio_.get()) source->PlayOneShot(_cashClip.get());
}

void UIManager::ChangeFuelTween(bool direction) {
  // The direction is true while the engine runs. Clearing isEmpty lets the next PlayFuel choose
  // the buttons by the engine's state again.
  isEmpty = false;
  SetActive(_buttonFuelTake, !direction);
  SetActive(_buttonFuelTOff, direction);
  SetText(_txtFuel, direction ? std::string(kTurnOffEngine) : MissingFuelText());
}

void UIManager::EmptyFuel() {
  // The flag is meant for the next PlayFuel, which would otherwise judge by the engine and could
  // replace the take button offered here.
  isEmpty = true;
  SetActive(_buttonFuelTOff, false);
  SetActive(_buttonFuelTake, true);
  SetText(_txtFuel, MissingFuelText());
  ShowPanel(_tweenFuel);
  ShowInterstitial(InterstitialCompletedState::PRESSED_FREE_STUFF);
}

}  // namespace tg
