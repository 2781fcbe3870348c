#include "menus/MainMenu.h"

#include "engine/Application.h"
#include "engine/Input.h"
#include "engine/persist/SaveFile.h"
#include "engine/ui/Screens.h"
#include "engine/ui/Tweens.h"
#include "game/Formats.h"
#include "menus/MenuMusic.h"
#include "menus/MessageBox.h"
#include "menus/PurchaseJournal.h"

namespace tg {

ENGINE_DEFINE_TYPE(MainMenu)

namespace {
using Screens::SetText;
constexpr const char* kQuitOpen = "QuitOpen";
constexpr const char* kQuitClose = "QuitClose";
}  // namespace

void MainMenu::Describe(TypeBuilder<MainMenu>& t) {
  t.Method("OnClickButtons", &MainMenu::OnClickButtons)
      .Method("OnClickSettings", &MainMenu::OnClickSettings)
      .Method("QuitOpen", &MainMenu::QuitOpen)
      .Method("QuitClose", &MainMenu::QuitClose);
}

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
  // Advert hook (consent panel): without it the back key opens the quit dialog.
  closeDialogCallback = kQuitOpen;
  LoadSettings();
  ApplyAudio();
  ChangeSettingsValues();
  SetVariablesOnStart();
  CreateBGMusic();
}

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

void MainMenu::CreateBGMusic() { _bgMusicObj = FindOrCreateMenuMusic(_bgMusic.get()); }

void MainMenu::Start() {
  // Advert hook (menu start): nothing to show.
  Screens::RecordStartPosition(_tweenQ1);
  Screens::RecordStartPosition(_tweenQ2);
  Screens::RecordStartPosition(_tweenSettings);
  // Advert hook (house-advert readiness): no house advert.
  if (UIWidget* loading = _widgetLoading.get()) loading->alpha = 0;
}

void MainMenu::Update() {
  if (Input::GetKeyDown(kBackKey) && (closeDialogCallback == kQuitOpen || closeDialogCallback == kQuitClose)) {
    // A copy: the handler changes the field while the message is still being delivered.
    const std::string message = closeDialogCallback;
    gameObject().SendMessage(message);
  }
  // Advert hook (free-cash button): no rewarded advert.
}

void MainMenu::ApplyAudio() {
  AudioListener::SetPause(!(_toogleMusic && _toogleMusic->value));
  if (UISlider* slider = _sliderMusic.get()) AudioListener::SetVolume(slider->value);
}

// Buttons ----------------------------------------------------------------------------------------

void MainMenu::OnClickButtons(GameObject* pressed) {
  if (Screens::MultiTouch() || !pressed) return;
  const std::string& name = pressed->name;
  if (name == "BPlay") {
    // The music object stays: the music goes on into the garage.
    ClickAsync(Screens::kGarage);
  } else if (name == "BSettings") {
    closeDialogCallback.clear();
    if (UITweener* gift = _tweenGiftRemark.get()) gift->SetEnabled(false);
    Screens::PlayTween(_tweenBG, true);
    Screens::PlayTween(_tweenSettings, true);
  } else if (name == "BQuit") {
    // Advert hook (the quit dialog's house advert): none.
    QuitOpen();
  } else if (name == "BQuitYes") {
    Application::Quit();
  } else if (name == "BQuitNo") {
    QuitClose();
  } else if (name == "BMessageBack") {
    CloseMessageBox(_spriteBG.get(), _widgetMessage.get(), _rewardedComp);
  }
}

void MainMenu::ClickAsync(int level) { Screens::LoadBehindOverlay(*this, _widgetLoading.get(), level, _async); }

void MainMenu::QuitOpen() {
  if (UITweener* gift = _tweenGiftRemark.get()) gift->SetEnabled(false);
  if (UITweener* first = _tweenQ1.get()) {
    if (quitLink_) first->onFinished.Remove(quitLink_);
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
  if (UITweener* first = _tweenQ1.get(); first && quitLink_) first->onFinished.Remove(quitLink_);
  quitLink_ = 0;
  Screens::PlayTween(_tweenBG, false);
  Screens::PlayTween(_tweenQ1, false);
  Screens::PlayTween(_tweenQ2, false);
  closeDialogCallback = kQuitOpen;
  // Advert hook (house adverts after the quit dialog): none.
}

// Settings screen ----------------------------------------------------------------------------------

void MainMenu::LoadSettings() {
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

void MainMenu::ChangeSettingsValues() {
  SetText(_txtGfx, GraphicsCaption(_gfxValue));
  SetText(_txtController, ControllerCaption(_controllerValue));
}

void MainMenu::SaveEvent() {
  const float volume = _sliderMusic ? _sliderMusic->value : 1.0f;
  const bool music = _toogleMusic && _toogleMusic->value;
  SaveFileWriter settings = SaveFileWriter::Open("Settings.bytes");
  settings.WriteUnnamed(volume);
  settings.WriteUnnamed(_gfxValue);
  settings.WriteUnnamed(_controllerValue);
  settings.WriteUnnamed(music);
  settings.CommitReplace();
  ApplyAudio();
  QualitySettings::SetQualityLevel(_gfxValue);
}

void MainMenu::OnClickSettings(GameObject* control) {
  if (Screens::MultiTouch() || !control) return;
  const std::string& name = control->name;
  if (name == "ButtonController") {
    _controllerValue = (_controllerValue + 1) % 3;
    ChangeSettingsValues();
  } else if (name == "ButtonGFX") {
    _gfxValue = (_gfxValue + 1) % 3;
    ChangeSettingsValues();
  } else if (name == "Slider") {
    if (_sliderMusic && _sliderMusic->value > 0)
      AudioListener::SetVolume(_sliderMusic->value);
    else if (UIToggle* toggle = _toogleMusic.get())
      toggle->SetValue(false, true);
  } else if (name == "CheckBox") {
    if (_toogleMusic && _sliderMusic) {
      _sliderMusic->gameObject().SetActive(_toogleMusic->value);
      if (_toogleMusic->value && _sliderMusic->value == 0) _sliderMusic->SetValue(0.5f, true);
    }
  } else if (name == "BSettingsSave") {
    SaveEvent();
    // Advert hook (banner): none.
    CloseSettings();
  } else if (name == "BSettingsBack") {
    // Advert hook (banner): none.
    LoadSettings();
    ChangeSettingsValues();
    ApplyAudio();
    CloseSettings();
  }
}

void MainMenu::CloseSettings() {
  Screens::PlayTween(_tweenGiftRemark, true);
  Screens::PlayTween(_tweenBG, false);
  Screens::PlayTween(_tweenSettings, false);
  closeDialogCallback = kQuitOpen;
}

}  // namespace tg
