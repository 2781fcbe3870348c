/*
 * Runs the menu scene as one component whose engine callbacks, scene buttons and advert callbacks
 * all meet on the same few fields. Awake settles saved state first, since the captions, the audio
 * and the graphics level are all derived from what LoadSettings puts into the widgets and integer
 * fields. From then on presses arrive as the pressed object, while closeDialogCallback names the
 * handler the back key calls next, so code that opens or closes a dialog has to update it. Setting
 * changes stay in memory until SaveEvent writes them. Advert rewards pass through reward_, which
 * tells the handlers whether this menu asked for the advert.
 */
#include "menus/MainMenu.h"

#include <optional>
#include <utility>

#include "engine/Application.h"
#include "engine/Log.h"
#include "engine/persist/Preferences.h"
#include "engine/Input.h"
#include "engine/persist/SaveFile.h"
#include "engine/ui/Screens.h"
#include "engine/ui/Tweens.h"
#include "game/Formats.h"
#include "menus/MenuMusic.h"
#include "menus/MessageBox.h"
#include "menus/PurchaseJournal.h"
#include "menus/Saver.h"
#include "services/RatingPopupManager.h"

namespace tg {

ENGINE_DEFINE_TYPE(MainMenu)

namespace {
using Screens::SetText;
// These strings are both the states of closeDialogCallback and the messages Update sends, so they
// must stay equal to the method names registered in Describe.
constexpr const char* kQuitOpen = "QuitOpen";
constexpr const char* kQuitClose = "QuitClose";
// Describe registers the method under this constant and Start schedules it by the same one, so the
// two cannot drift apart.
constexpr const char* kReadyProcess = "IASReadyProcess";
}  // namespace

void DeactivateItem::ChangeWatchVideo(bool _onOff) { Screens::SetActive(_buttonWatch, _onOff); }
void DeactivateItem::Reflect(FieldVisitor& v) { v.Field("_buttonWatch", _buttonWatch); }

// Update and InvokeRepeating reach their handlers by text, so a handler they use must keep its
// entry here. A C++ rename alone leaves the registered string as it was.
void MainMenu::Describe(TypeBuilder<MainMenu>& t) {
  t.Method("OnClickButtons", &MainMenu::OnClickButtons)
      .Method("OnClickSettings", &MainMenu::OnClickSettings)
      .Method("QuitOpen", &MainMenu::QuitOpen)
      .Method("QuitClose", &MainMenu::QuitClose)
      .Method("PrivacyToggleChanged", &MainMenu::PrivacyToggleChanged)
      .Method("PressedPreferencesManage", &MainMenu::PressedPreferencesManage)
      .Method("PressedPreferencesClose", &MainMenu::PressedPreferencesClose)
      .Method("PressedPrivacyContinue", &MainMenu::PressedPrivacyContinue)
      .Method("OnClickGift", &MainMenu::OnClickGift)
      .Method("goToAppPage", &MainMenu::goToAppPage)
      .Method("goToMoreGames", &MainMenu::goToMoreGames)
      .Method("goToPrivacy", &MainMenu::goToPrivacy)
      .Method(kReadyProcess, &MainMenu::IASReadyProcess);
}

// The strings are the names a visitor sees, kept exactly as the members are spelled,
// `_toogleMusic` included. Private run-time state such as reward_ and quitLink_ is left out.
void MainMenu::Reflect(FieldVisitor& v) {
  v.Field("_bgMusic", _bgMusic);
  v.Field("_bgMusicObj", _bgMusicObj);
  v.Field("_playerCash", _playerCash);
  v.Field("_gfxValue", _gfxValue);
  v.Field("_controllerValue", _controllerValue);
  v.Field("_rewardedComp", _rewardedComp);
  v.Field("_widgetLoading", _widgetLoading);
  v.Field("_txtPlayerCash", _txtPlayerCash);
  v.Field("_txtExperience", _txtExperience);
  v.Field("_spriteBG", _spriteBG);
  v.Field("_widgetMessage", _widgetMessage);
  v.Field("_txtMessage", _txtMessage);
  v.Field("_tweenBG", _tweenBG);
  v.Field("_tweenQ1", _tweenQ1);
  v.Field("_tweenQ2", _tweenQ2);
  v.Field("_tweenSettings", _tweenSettings);
  v.Field("_tweenGiftRemark", _tweenGiftRemark);
  v.Field("_sliderMusic", _sliderMusic);
  v.Field("_toogleMusic", _toogleMusic);
  v.Field("_buttonController", _buttonController);
  v.Field("_txtController", _txtController);
  v.Field("_buttonGFX", _buttonGFX);
  v.Field("_txtGfx", _txtGfx);
  v.Field("panel_privacy", panel_privacy);
  v.Field("privacy_accepted", privacy_accepted);
  v.Field("widget_checkbox", widget_checkbox);
  v.Field("panel_privacy_preferences_manage", panel_privacy_preferences_manage);
  v.Field("panel_privacy_preferences_close", panel_privacy_preferences_close);
  v.Field("privacy_toggle", privacy_toggle);
  v.Field("privacy_label_accept", privacy_label_accept);
  v.Field("privacy_label_reject", privacy_label_reject);
  v.Field("privacy_label_check_true", privacy_label_check_true);
  v.Field("privacy_label_check_false", privacy_label_check_false);
  v.Field("privacy_continue_background", privacy_continue_background);
  v.Field("privacy_color_accept", privacy_color_accept);
  v.Field("privacy_color_reject", privacy_color_reject);
  v.Field("background", background);
  v.Field("_deactivateInstance", _deactivateInstance);
  v.Field("_txtLittleInfo", _txtLittleInfo);
  v.Field("_audioSuccesPurchase", _audioSuccesPurchase);
  v.Field("panel_ias_game", panel_ias_game);
  v.Field("quit_ias", quit_ias);
  v.Field("privacyUrl", privacyUrl);
  // This member is static, so a visitor that writes it changes the one value shared by all
  // instances.
  v.Field("closeDialogCallback", closeDialogCallback);
}

const char* MainMenu::GraphicsCaption(int value) { return value == 0 ? "LOW" : value == 1 ? "MEDIUM" : "HIGH"; }
const char* MainMenu::ControllerCaption(int value) {
  return value == 0 ? "STEERING" : value == 1 ? "BUTTONS" : "TILT";
}

// Set-up ---------------------------------------------------------------------------------------

void MainMenu::Awake() {
  // A purchase that a kill interrupted is finished before anything shows the cash.
  RecoverPurchase();
  // Kept for the reward sound; PlaySuccess does nothing if it is null.
  audio_ = gameObject().GetComponent<AudioSource>();
  // The consent panel stands at every start until the player accepts; while it is up the back
  // key does nothing.
  privacy_accepted = Saver::PrivacyAccepted();
  // Both branches set the back-key state because the field is static and may still hold what an
  // earlier visit to the menu left there.
  if (privacy_accepted) {
    closeDialogCallback = kQuitOpen;
  } else {
    closeDialogCallback.clear();
    // The backdrop is made opaque behind the panel; PressedPrivacyContinue makes it transparent
    // again.
    if (UISprite* bg = background.get()) bg->alpha = 1;
    Screens::SetActive(panel_privacy, true);
  }
  // Loading comes first: ApplyAudio reads the slider and check box, and ChangeSettingsValues reads
  // the two integers that it fills.
  LoadSettings();
  ApplyAudio();
  ChangeSettingsValues();
  SetVariablesOnStart();
  CreateBGMusic();
}

// Runs after LoadSettings, because the quality level set at the end comes from _gfxValue. Cash is
// kept in a field, while experience is only shown.
void MainMenu::SetVariablesOnStart() {
  Screens::PlayTween(_tweenGiftRemark, true);
  _rewardedComp = false;
  SaveFileReader player = SaveFileReader::Open("PlayerData.bytes");
  _playerCash = player.ReadInt("Cash");
  const int experience = player.ReadInt("Experience");
  SetText(_txtExperience, std::to_string(experience));
  SetText(_txtPlayerCash, FormatN0(_playerCash));
  ApplyAudio();
  QualitySettings::SetQualityLevel(_gfxValue);
}

// The clip matters only when a new music object has to be made; one that is already playing is
// returned with the clip it has.
void MainMenu::CreateBGMusic() { _bgMusicObj = FindOrCreateMenuMusic(_bgMusic.get()); }

void MainMenu::Start() {
  Adverts::RefreshHouseAdverts(false);
  Adverts::HideBanner();
  Screens::RecordStartPosition(_tweenQ1);
  Screens::RecordStartPosition(_tweenQ2);
  Screens::RecordStartPosition(_tweenSettings);
  // If the house adverts are not ready yet, the first check comes after 1 second and then every 3
  // seconds until IASReadyProcess cancels it.
  if (CheckIASReady())
    ShowHouseAdverts();
  else
    InvokeRepeating(kReadyProcess, 1, 3);
  if (UIWidget* loading = _widgetLoading.get()) loading->alpha = 0;
}

void MainMenu::Update() {
  // Only the two known names are let through, so an empty state, as during consent or settings,
  // makes the key do nothing.
  if (Input::GetKeyDown(kBackKey) && (closeDialogCallback == kQuitOpen || closeDialogCallback == kQuitClose)) {
    // A copy: the handler changes the field while the message is still being delivered.
    const std::string message = closeDialogCallback;
    gameObject().SendMessage(message);
  }
  // Readiness is polled each frame, so the button and the count beside it follow an advert that
  // loads or is used up without any event.
  const bool rewardReady = Adverts::RewardReady();
  _deactivateInstance.ChangeWatchVideo(rewardReady);
  SetText(_txtLittleInfo, rewardReady ? "1" : "0");
}

void MainMenu::OnEnable() {
  // The callbacks capture this menu by pointer, which is why OnDisable has to stop the
  // subscription.
  adverts_.Start({.rewarded = [this] { RewardedAdCompletedHandler(); },
                  .rewardClosed = [this] { RewardedAdSkippedHandler(); },
                  .interstitialClosed = [this] { InterstitialAdCompletedHandler(); }});
}

void MainMenu::OnDisable() { adverts_.Stop(); }

void MainMenu::ApplyAudio() {
  // A missing check box counts as music off and pauses the listener. A missing slider leaves the
  // volume as it was. Both act on the listener, so they affect all sound and not just the music.
  AudioListener::SetPause(!(_toogleMusic && _toogleMusic->value));
  if (UISlider* slider = _sliderMusic.get()) AudioListener::SetVolume(slider->value);
}

// Buttons ----------------------------------------------------------------------------------------

void MainMenu::OnClickButtons(GameObject* pressed) {
  // Presses made while several fingers are down are dropped, as are calls without an object, whose
  // name is needed below.
  if (Screens::MultiTouch() || !pressed) return;
  const std::string& name = pressed->name;
  if (name == "BPlay") {
    // The music object stays: the music goes on into the garage.
    ClickAsync(Screens::kGarage);
  } else if (name == "BSettings") {
    // With the settings open the back key is switched off; CloseSettings, reached by both the save
    // and the back button, switches it on again.
    closeDialogCallback.clear();
    // The gift hint rests while a panel is open; closing the panel plays it again.
    if (UITweener* gift = _tweenGiftRemark.get()) gift->SetEnabled(false);
    Screens::PlayTween(_tweenBG, true);
    Screens::PlayTween(_tweenSettings, true);
  } else if (name == "BQuit") {
    // The advert in the quit dialog is only ever made visible here; when none is ready its opacity
    // is left alone.
    if (CheckIASReady())
      if (UIWidget* advert = quit_ias.get()) advert->alpha = 1;
    QuitOpen();
  } else if (name == "BQuitYes") {
    Application::Quit();
  } else if (name == "BQuitNo") {
    QuitClose();
  } else if (name == "BMessageBack") {
    // The flag goes by reference: it decides whether the background turns transparent, and it
    // comes back false.
    CloseMessageBox(_spriteBG.get(), _widgetMessage.get(), _rewardedComp);
  }
}

void MainMenu::ClickAsync(int level) { Screens::LoadBehindOverlay(*this, _widgetLoading.get(), level, _async); }

// The dialog opens in two stages: the second tween starts when the first reports that it has
// finished.
void MainMenu::QuitOpen() {
  if (UITweener* gift = _tweenGiftRemark.get()) gift->SetEnabled(false);
  if (UITweener* first = _tweenQ1.get()) {
    // A link left from an earlier opening is removed first, so opening twice without closing does
    // not stack up callbacks.
    if (quitLink_) first->onFinished.Remove(quitLink_);
    // The callback holds its own copy of the tween reference instead of this menu, and looks the
    // tween up only when it fires.
    quitLink_ = first->onFinished.Add([second = _tweenQ2] {
      if (UITweener* t = second.get()) t->PlayForward();
    });
  }
  Screens::PlayTween(_tweenBG, true);
  Screens::PlayTween(_tweenQ1, true);
  closeDialogCallback = kQuitClose;
}

void MainMenu::QuitClose() {
  Screens::PlayTween(_tweenGiftRemark, true);
  // The link goes before the first tween plays backwards; otherwise the end of that reverse run
  // could send the second tween forward again.
  if (UITweener* first = _tweenQ1.get(); first && quitLink_) first->onFinished.Remove(quitLink_);
  // Zero means that no link is held, which is what QuitOpen and the line above test.
  quitLink_ = 0;
  Screens::PlayTween(_tweenBG, false);
  Screens::PlayTween(_tweenQ1, false);
  Screens::PlayTween(_tweenQ2, false);
  closeDialogCallback = kQuitOpen;
  Adverts::RefreshHouseAdverts(true);
}

// Settings screen ----------------------------------------------------------------------------------

void MainMenu::LoadSettings() {
  // The values have no names in the file, so they are told apart by order alone: volume, graphics,
  // controller, music. SaveEvent must write the same four in the same order.
  SaveFileReader settings = SaveFileReader::Open("Settings.bytes");
  const float volume = settings.ReadNextFloat();
  const int gfx = settings.ReadNextInt();
  const int controller = settings.ReadNextInt();
  const bool music = settings.ReadNextBool();
  if (UISlider* slider = _sliderMusic.get()) slider->SetValue(volume, false);
  _gfxValue = gfx;
  _controllerValue = controller;
  if (UIToggle* toggle = _toogleMusic.get()) toggle->SetValue(music, false);
  // The slider is shown exactly while music is on, as the check box's handler keeps it.
  if (_sliderMusic && _toogleMusic) _sliderMusic->gameObject().SetActive(music);
}

// Refreshes the captions only. A new graphics level takes effect in SaveEvent, so trying out the
// choices changes nothing else.
void MainMenu::ChangeSettingsValues() {
  SetText(_txtGfx, GraphicsCaption(_gfxValue));
  SetText(_txtController, ControllerCaption(_controllerValue));
}

void MainMenu::SaveEvent() {
  // Without a slider full volume is saved, and without a check box music is saved as off.
  const float volume = _sliderMusic ? _sliderMusic->value : 1.0f;
  const bool music = _toogleMusic && _toogleMusic->value;
  SaveFileWriter settings = SaveFileWriter::Open("Settings.bytes");
  settings.WriteUnnamed(volume);
  settings.WriteUnnamed(_gfxValue);
  settings.WriteUnnamed(_controllerValue);
  settings.WriteUnnamed(music);
  // The whole file is replaced, so all four values are written even if just one has changed.
  settings.CommitReplace();
  ApplyAudio();
  QualitySettings::SetQualityLevel(_gfxValue);
}

void MainMenu::OnClickSettings(GameObject* control) {
  // Same guard as in OnClickButtons: the name is read from the object, so it must exist.
  if (Screens::MultiTouch() || !control) return;
  const std::string& name = control->name;
  if (name == "ButtonController") {
    // Steps through 0, 1, 2 and back to 0: from 2, (2 + 1) % 3 gives 0, so STEERING follows TILT.
    _controllerValue = (_controllerValue + 1) % 3;
    ChangeSettingsValues();
  } else if (name == "ButtonGFX") {
    // The same cycle for graphics: LOW, MEDIUM, HIGH, then LOW again.
    _gfxValue = (_gfxValue + 1) % 3;
    ChangeSettingsValues();
  } else if (name == "Slider") {
    // Dragging the slider to 0 counts as switching music off, so the box is unticked instead of
    // setting a volume of 0. Above 0 the new volume is heard at once, before it is saved.
    if (_sliderMusic && _sliderMusic->value > 0)
      AudioListener::SetVolume(_sliderMusic->value);
    else if (UIToggle* toggle = _toogleMusic.get())
      toggle->SetValue(false, true);
  } else if (name == "CheckBox") {
    if (_toogleMusic && _sliderMusic) {
      _sliderMusic->gameObject().SetActive(_toogleMusic->value);
      // Ticking the box with the slider at 0 would give silent music, so the slider jumps to 0.5.
      if (_toogleMusic->value && _sliderMusic->value == 0) _sliderMusic->SetValue(0.5f, true);
    }
  } else if (name == "BSettingsSave") {
    // Saving also applies the audio and the quality level, so nothing more is needed before the
    // panel closes.
    SaveEvent();
    Adverts::HideBanner();
    CloseSettings();
  } else if (name == "BSettingsBack") {
    Adverts::HideBanner();
    // Going back drops unsaved changes by reading the file again; captions and audio are then
    // brought into line with it. The quality level needs no undo, since the graphics button
    // changes only the number and its caption.
    LoadSettings();
    ChangeSettingsValues();
    ApplyAudio();
    CloseSettings();
  }
}

// Undoes what the BSettings branch did: the tweens run back, the gift hint returns and the back
// key opens the quit dialog again.
void MainMenu::CloseSettings() {
  Screens::PlayTween(_tweenGiftRemark, true);
  Screens::PlayTween(_tweenBG, false);
  Screens::PlayTween(_tweenSettings, false);
  closeDialogCallback = kQuitOpen;
}

}  // namespace tg

namespace tg {

// Consent panel ------------------------------------------------------------------------------------

void MainMenu::PressedPreferencesManage() {
  // The check box is shown by opacity, while the manage and close buttons swap places by being
  // activated, so one of the two is offered at a time.
  if (UIWidget* box = widget_checkbox.get()) box->alpha = 1;
  Screens::SetActive(panel_privacy_preferences_manage, false);
  Screens::SetActive(panel_privacy_preferences_close, true);
}

void MainMenu::PressedPreferencesClose() {
  if (UIWidget* box = widget_checkbox.get()) box->alpha = 0;
  Screens::SetActive(panel_privacy_preferences_close, false);
  Screens::SetActive(panel_privacy_preferences_manage, true);
}

void MainMenu::PrivacyToggleChanged() {
  // A missing toggle counts as not ticked, so consent is never assumed.
  const bool ticked = privacy_toggle && privacy_toggle->value;
  Screens::SetActive(privacy_label_accept, ticked);
  Screens::SetActive(privacy_label_check_true, ticked);
  Screens::SetActive(privacy_label_reject, !ticked);
  Screens::SetActive(privacy_label_check_false, !ticked);
  if (UISprite* button = privacy_continue_background.get()) button->color = ticked ? privacy_color_accept : privacy_color_reject;
  // The answer is only held in memory here; PressedPrivacyContinue stores it and passes it on to
  // the adverts.
  privacy_accepted = ticked;
}

// Accepting and refusing both close the panel. A refusal is stored as false, so the next Awake
// shows the panel again.
void MainMenu::PressedPrivacyContinue() {
  Adverts::SetPersonalisationGranted(privacy_accepted);
  Saver::SetPrivacyAccepted(privacy_accepted);
  Preferences::Save();
  Screens::SetActive(panel_privacy, false);
  if (UISprite* bg = background.get()) bg->alpha = 0;
  closeDialogCallback = kQuitOpen;
}

// Advert hooks -------------------------------------------------------------------------------------

bool MainMenu::CheckIASReady() const { return Adverts::HouseAdvertsReady(); }

// Shared by Start, when the adverts are ready at once, and by the repeating check, when they come
// later.
void MainMenu::ShowHouseAdverts() {
  Screens::SetActive(panel_ias_game, true);
  if (UIWidget* advert = quit_ias.get()) advert->alpha = 1;
}

void MainMenu::IASReadyProcess() {
  if (!CheckIASReady()) return;
  ShowHouseAdverts();
  // No method is named, so this ends all scheduled calls of this menu; another repeating call
  // added later would stop here too.
  CancelInvoke();
  Debug::Log("Main menu: the house adverts are ready; no more checks");
}

void MainMenu::OnClickGift() {
  if (Screens::MultiTouch()) return;
  if (UILabel* label = _txtMessage.get()) label->fontSize = 24;
  // Handing over reward_ ties the coming callbacks to this press: both handlers ask it whether a
  // reward is pending here.
  Adverts::ShowOrLoadReward(reward_);
}

void MainMenu::ShowRewardMessage(const std::string& text) {
  OpenMessageBox(_tweenBG, _txtMessage.get(), _widgetMessage.get(), text);
  // Tells CloseMessageBox to make the dimmed background transparent when the player leaves the
  // message.
  _rewardedComp = true;
}

void MainMenu::RewardedAdCompletedHandler() {
  // Earned, even if the cash cannot be saved: the close that follows is no skip.
  rewardGranted_ = reward_.pending();
  // rewardGranted_ is read before reward_ is handed over, so nothing done to the gate here can
  // affect it. An empty result leaves the cash and its label as they are.
  const std::optional<int> cash = Adverts::CreditReward(reward_, "Main menu");
  if (!cash) return;
  _playerCash = *cash;
  ShowRewardMessage(Adverts::RewardMessage());
  PlaySuccess(audio_.get(), _audioSuccesPurchase.get());
  SetText(_txtPlayerCash, FormatN0(_playerCash));
}

void MainMenu::RewardedAdSkippedHandler() {
  // The close that follows a granted reward is no skip: the reward message stays.
  const bool granted = std::exchange(rewardGranted_, false);
  // Three cases follow. After a paid reward granted is true and nothing is shown; after an early
  // close granted is false and pending is true, so the hint appears; after an advert this menu did
  // not ask for, pending is false and it stays silent. Both values are read before Ended is called
  // on the gate.
  const bool shownHere = reward_.pending();
  reward_.Ended();
  if (granted || !shownHere) return;
  ShowRewardMessage("YOU NEED TO WATCH THE WHOLE VIDEO FOR REWARD");
}

// The menu has nothing to do when an interstitial closes; the empty body only gives the
// subscription in OnEnable its target.
void MainMenu::InterstitialAdCompletedHandler() {}

void MainMenu::goToAppPage() {
  // Without a manager instance the press does nothing; goToMoreGames behaves alike.
  if (RatingPopupManager* links = RatingPopupManager::instance.get()) links->OpenAppStorePage();
}

void MainMenu::goToMoreGames() {
  if (RatingPopupManager* links = RatingPopupManager::instance.get()) links->OpenMoreGamesLink();
}

void MainMenu::goToPrivacy() {
  if (privacyUrl.empty()) {
    Debug::LogWarning("Main menu: no terms and privacy page is configured");
    return;
  }
  Application::OpenURL(privacyUrl);
}

}  // namespace tg
