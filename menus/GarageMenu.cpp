/*
 * Runs the garage from `_truck`, a working copy of the shown truck's file. SetVariablesOnStart and
 * ChangeTruck settle `_indexTruck` first, then GetTruck fills the copy, and then SetTruckValues,
 * ShowLockState and SetColorLockI draw it; the drawing steps read what GetTruck left, so the order
 * matters. A tap on an upgrade, truck or paint button only stages `_handlerValue` and
 * `_handlerPrice`; OfferPurchase asks, and IsEnableHandler checks again, commits to the files and
 * only then changes the copy. While `shownReadable_` is false, nothing is written for the shown
 * truck.
 */
#include "menus/GarageMenu.h"

#include <cmath>
#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/persist/SaveFile.h"
#include "engine/ui/Screens.h"
#include "engine/ui/Tweens.h"
#include "game/Formats.h"
#include "game/GameVariables.h"
#include "menus/MenuMusic.h"
#include "menus/MessageBox.h"
#include "menus/PlayerFiles.h"
#include "menus/PurchaseJournal.h"

namespace tg {

ENGINE_DEFINE_TYPE(GarageMenu)

namespace {
using Screens::SetActive;
using Screens::SetText;

// Indexed by the rating number r. RatingOf, the widget arrays below and `_handlerValue` 0 to 2 use
// the same order, so a change here has to be made in all of them.
constexpr const char* kRatingWords[] = {"SPEED", "POWER", "BRAKING"};


/// The rating, upgrade count and cap of rating r (0 speed, 1 power, 2 braking).
struct Rating {
  // References into the VehicleProperty given to RatingOf: raising them changes that truck, and
  // they are valid only as long as it lives.
  int& value;
  int& count;
  int cap;
};
// Any r other than 0 or 1 yields braking, so callers must keep r within 0 to 2.
Rating RatingOf(VehicleProperty& t, int r) {
  if (r == 0) return {t._speed, t._speedUpgrade, t._maxSpeed};
  if (r == 1) return {t._power, t._powerUpgrade, t._maxPower};
  return {t._brake, t._brakeUpgrade, t._maxBrake};
}

}  // namespace

// DeactivateItemGarage ---------------------------------------------------------------------------

void DeactivateItemGarage::Reflect(FieldVisitor& v) {
  v.Field("_buttonWatch", _buttonWatch);
  v.Field("_lockTruck", _lockTruck);
  v.Field("_topValues", _topValues);
  v.Field("_buttonPlay", _buttonPlay);
  v.Field("_upgradesContainer", _upgradesContainer);
  v.Field("_txtUpgradeSpeed", _txtUpgradeSpeed);
  v.Field("_txtUpgradePower", _txtUpgradePower);
  v.Field("_txtUpgradeBraking", _txtUpgradeBraking);
  v.Field("_spriteOkSpeed", _spriteOkSpeed);
  v.Field("_spriteOkPower", _spriteOkPower);
  v.Field("_spriteOkBraking", _spriteOkBraking);
  v.Field("_closeSpeed", _closeSpeed);
  v.Field("_closePower", _closePower);
  v.Field("_closeBraking", _closeBraking);
  v.Field("_buttonSpeed", _buttonSpeed);
  v.Field("_buttonPower", _buttonPower);
  v.Field("_buttonBraking", _buttonBraking);
}

void DeactivateItemGarage::ChangeTruckLock(int lockType) {
  // Any other value leaves the widgets as they are.
  if (lockType != 0 && lockType != 1) return;
  const bool unlocked = lockType == 0;
  Screens::SetButtonEnabled(_buttonPlay, unlocked);
  SetActive(_upgradesContainer, unlocked);
  SetActive(_topValues, unlocked);
  SetActive(_lockTruck, !unlocked);
}

void DeactivateItemGarage::DeactivateObject(int objectType) {
  // Capped ratings arrive as 5 to 7, unlike the 0 to 2 that ActivateObject takes. For example 6
  // gives r = 1: the power button is disabled and its caption reads "MAX POWER".
  const int r = objectType - 5;
  if (r < 0 || r > 2) return;
  const Ref<UIButton>* buttons[] = {&_buttonSpeed, &_buttonPower, &_buttonBraking};
  const Ref<GameObject>* closes[] = {&_closeSpeed, &_closePower, &_closeBraking};
  const Ref<UILabel>* captions[] = {&_txtUpgradeSpeed, &_txtUpgradePower, &_txtUpgradeBraking};
  const Ref<GameObject>* oks[] = {&_spriteOkSpeed, &_spriteOkPower, &_spriteOkBraking};
  Screens::SetButtonEnabled(*buttons[r], false);
  SetActive(*closes[r], false);
  SetText(*captions[r], std::string("MAX ") + kRatingWords[r]);
  SetActive(*oks[r], true);
}

// Reverses every step of DeactivateObject. The same widgets serve all trucks, so without this a
// rating capped on one truck would still read "MAX" after browsing to a truck that can be
// upgraded.
void DeactivateItemGarage::ActivateObject(int objectType) {
  const int r = objectType;
  if (r < 0 || r > 2) return;
  const Ref<UIButton>* buttons[] = {&_buttonSpeed, &_buttonPower, &_buttonBraking};
  const Ref<GameObject>* closes[] = {&_closeSpeed, &_closePower, &_closeBraking};
  const Ref<UILabel>* captions[] = {&_txtUpgradeSpeed, &_txtUpgradePower, &_txtUpgradeBraking};
  const Ref<GameObject>* oks[] = {&_spriteOkSpeed, &_spriteOkPower, &_spriteOkBraking};
  SetActive(*oks[r], false);
  SetText(*captions[r], kRatingWords[r]);
  Screens::SetButtonEnabled(*buttons[r], true);
  SetActive(*closes[r], true);
}

void DeactivateItemGarage::ChangeWatchVideo(bool _onOff) { SetActive(_buttonWatch, _onOff); }

// Set-up -------------------------------------------------------------------------------------------

void GarageMenu::Describe(TypeBuilder<GarageMenu>& t) {
  t.Method("OnClickButtons", &GarageMenu::OnClickButtons)
      .Method("OnClickUpgrades", &GarageMenu::OnClickUpgrades)
      .Method("OnClickBuyItem", &GarageMenu::OnClickBuyItem)
      .Method("OnClickColor", &GarageMenu::OnClickColor)
      .Method("OnClickPopEvents", &GarageMenu::OnClickPopEvents)
      .Method("ChangeTruck", &GarageMenu::ChangeTruck)
      .Method("OnClickGift", &GarageMenu::OnClickGift);
}

void GarageMenu::Reflect(FieldVisitor& v) {
  v.Field("_trucks", _trucks);
  v.Field("_indexTruck", _indexTruck);
  v.Field("_truck", _truck);
  v.Field("_playerCash", _playerCash);
  v.Field("_onColorNow", _onColorNow);
  v.Field("_handlerValue", _handlerValue);
  v.Field("_handlerPrice", _handlerPrice);
  v.Field("_rewardedComp", _rewardedComp);
  v.Field("_deactivateInstance", _deactivateInstance);
  v.Field("_widgetLoading", _widgetLoading);
  v.Field("_txtPlayerCash", _txtPlayerCash);
  v.Field("_buttonLeftArrow", _buttonLeftArrow);
  v.Field("_buttonRightArrow", _buttonRightArrow);
  v.Field("_txtTruckValues", _txtTruckValues);
  v.Field("_progressTruckValues", _progressTruckValues);
  v.Field("_transformSticks", _transformSticks);
  v.Field("_borderColors", _borderColors);
  v.Field("_txtColorPrice", _txtColorPrice);
  v.Field("_txtTruckPrice", _txtTruckPrice);
  v.Field("_txtSpeedUpgrade", _txtSpeedUpgrade);
  v.Field("_txtPowerUpgrade", _txtPowerUpgrade);
  v.Field("_txtBrakingUpgrade", _txtBrakingUpgrade);
  v.Field("_spriteBG", _spriteBG);
  v.Field("_tweenBG", _tweenBG);
  v.Field("_widgetMessage", _widgetMessage);
  v.Field("_txtMessage", _txtMessage);
  v.Field("_txtWarningPop", _txtWarningPop);
  v.Field("_tweenWarning", _tweenWarning);
  v.Field("_txtIsEnablePop", _txtIsEnablePop);
  v.Field("_tweenIsEnable", _tweenIsEnable);
  v.Field("_audioSuccesPurchase", _audioSuccesPurchase);
  v.Field("_buttonPlay", _buttonPlay);
  v.Field("_buttonPaint", _buttonPaint);
  v.Field("_spriteLocksColorI", _spriteLocksColorI);
  v.Field("_bgMusic", _bgMusic);
  v.Field("_bgMusicObj", _bgMusicObj);
  v.Field("_txtLittleInfo", _txtLittleInfo);
}

int GarageMenu::UpgradePrice(int count, int multiplier) {
  // ldexp scales by a power of two, so the price doubles with each upgrade bought: count 0 and
  // multiplier 2 give 1000, count 3 gives 1000 x 8 = 8000.
  return static_cast<int>(std::ldexp(500.0 * multiplier, count));
}

void GarageMenu::Awake() {
  // A purchase that a kill interrupted is finished before the garage reads the files.
  RecoverPurchase();
  audio_ = gameObject().GetComponent<AudioSource>();
  SetVariablesOnStart();
  CreateBGMusic();
}

void GarageMenu::Start() {
  Screens::RecordStartPosition(_tweenIsEnable);
  Screens::RecordStartPosition(_tweenWarning);
  Adverts::HideBanner();
  Adverts::RefreshHouseAdverts(false);
  _deactivateInstance.ChangeWatchVideo(Adverts::RewardReady());
  if (UIWidget* loading = _widgetLoading.get()) loading->alpha = 0;
}

void GarageMenu::Update() {
  // The advert subscription carries no event for an advert becoming ready, so readiness is polled
  // each frame.
  const bool rewardReady = Adverts::RewardReady();
  _deactivateInstance.ChangeWatchVideo(rewardReady);
  SetText(_txtLittleInfo, rewardReady ? "1" : "0");
}

void GarageMenu::OnEnable() {
  // The handlers capture `this`, so they must not outlive the screen; OnDisable stops them, and so
  // does the destructor of `adverts_`. Closing the advert ends the showing in `reward_`, after
  // which a late reward event pays nothing.
  adverts_.Start({.rewarded = [this] { RewardedAdCompletedHandler(); },
                  .rewardClosed = [this] { reward_.Ended(); },
                  .interstitialClosed = [this] { InterstitialAdCompletedHandler(); }});
}

void GarageMenu::OnDisable() { adverts_.Stop(); }

void GarageMenu::OnClickGift() {
  if (Screens::MultiTouch()) return;
  // The size for the reward message, which RewardedAdCompletedHandler puts into this same label.
  if (UILabel* label = _txtMessage.get()) label->fontSize = 24;
  // When no advert is ready this only starts loading, and `reward_` stays as it was, so the tap by
  // itself earns nothing.
  Adverts::ShowOrLoadReward(reward_);
}

void GarageMenu::RewardedAdCompletedHandler() {
  // The stored cash is what counts: a purchase made just before is already in it.
  const std::optional<int> cash = Adverts::CreditReward(reward_, "Garage");
  if (!cash) return;
  // Replaced, not added to: with 2,500 stored, CreditReward returns 3,500, which is already the
  // full total.
  _playerCash = *cash;
  OpenMessageBox(_tweenBG, _txtMessage.get(), _widgetMessage.get(), Adverts::RewardMessage());
  _rewardedComp = true;
  PlaySuccess(audio_.get(), _audioSuccesPurchase.get());
  SetText(_txtPlayerCash, FormatN0(_playerCash));
}

void GarageMenu::InterstitialAdCompletedHandler() {}

// The reference is kept because ClickAsync2 destroys the music when the level is loaded.
void GarageMenu::CreateBGMusic() { _bgMusicObj = FindOrCreateMenuMusic(_bgMusic.get()); }

// Resets the screen state and draws the selected truck. The index is checked before anything uses
// it, and GetTruck runs before the drawing calls because they read `_truck` and `shownReadable_`.
void GarageMenu::SetVariablesOnStart() {
  _rewardedComp = false;
  _onColorNow = 0;
  _handlerValue = -1;
  _handlerPrice = 0;
  _truck = VehicleProperty();
  SaveFileReader player = SaveFileReader::Open("PlayerData.bytes");
  _playerCash = player.ReadInt("Cash");
  _indexTruck = player.ReadInt("SelectedVehicle");
  SetText(_txtPlayerCash, FormatN0(_playerCash));
  // SelectedVehicle is a position in `_trucks`, not a truck number, so it has to fit the list. The
  // correction stays in memory here; the file keeps its old value until an owned truck is
  // selected.
  if (_indexTruck < 0 || _indexTruck >= static_cast<int>(_trucks.size())) {
    Debug::LogError(fmt::format("Garage: the selected vehicle {} is not on display; showing the first", _indexTruck));
    _indexTruck = 0;
  }
  for (std::size_t i = 0; i < _trucks.size(); ++i)
    if (TruckSelection* t = _trucks[i].get(); t && t->_truck) t->_truck->SetActive(static_cast<int>(i) == _indexTruck);
  SetArrows();
  GetTruck(ShownTruckNumber());
  SetTruckValues();
  // Nothing is selected by merely opening the garage, so PlayerData is not written here.
  ShowLockState(false);
  SetColorLockI();
}

// Null when the list is empty or the entry is unset; callers have to test for it.
TruckSelection* GarageMenu::ShownTruck() const {
  if (_indexTruck < 0 || _indexTruck >= static_cast<int>(_trucks.size())) return nullptr;
  return _trucks[static_cast<std::size_t>(_indexTruck)].get();
}

// Truck files are numbered by `_truckIndex`, which may differ from the position on display. The
// position stands in only when there is no truck object to ask.
int GarageMenu::ShownTruckNumber() const {
  TruckSelection* t = ShownTruck();
  return t ? t->_truckIndex : _indexTruck;
}

// The callers in this class ignore the result and go by `shownReadable_`, which this method sets
// on both paths.
bool GarageMenu::GetTruck(int i) {
  try {
    SaveFileReader r = SaveFileReader::Open(PlayerFiles::VehicleFile(i));
    // Filled as a local and copied to `_truck` only once every value has been read, so an
    // exception halfway through cannot leave a mix of two trucks.
    VehicleProperty t;
    t._unlocked = r.ReadBool("Unlocked");
    t._price = r.ReadInt("Price");
    t._inGameMoney = r.ReadBool("InGameMoney");
    t._selectedColor = r.ReadInt("SelectedColor");
    t._speed = r.ReadInt("Speed");
    t._power = r.ReadInt("Power");
    t._brake = r.ReadInt("Brake");
    t._gear = r.ReadInt("Gear");
    t._speedUpgrade = r.ReadInt("SpeedUpgrade");
    t._powerUpgrade = r.ReadInt("PowerUpgrade");
    t._brakeUpgrade = r.ReadInt("BrakeUpgrade");
    t._maxSpeed = r.ReadInt("MaxSpeed");
    t._maxPower = r.ReadInt("MaxPower");
    t._maxBrake = r.ReadInt("MaxBrake");
    t._upgradeConstant = r.ReadInt("UpgradeC");
    t._colors = r.ReadBoolArray("Colors");
    _truck = t;
    // The list grows on demand: reading truck 3 first makes four slots, of which 0 to 2 stay
    // empty. A negative number cannot index it and is not remembered.
    if (i >= 0) {
      if (lastRead_.size() <= static_cast<std::size_t>(i)) lastRead_.resize(static_cast<std::size_t>(i) + 1);
      lastRead_[static_cast<std::size_t>(i)] = t;
    }
    shownReadable_ = true;
    return true;
  } catch (const std::exception& e) {
    // The last test asks whether the slot holds a value, since growing the list leaves empty slots
    // for trucks not read yet.
    const bool cached = i >= 0 && static_cast<std::size_t>(i) < lastRead_.size() && lastRead_[static_cast<std::size_t>(i)];
    if (cached) _truck = *lastRead_[static_cast<std::size_t>(i)];
    Debug::LogError(fmt::format("Garage: truck {} cannot be read ({}); it is shown as {} and cannot be bought, "
                                "upgraded, painted or driven",
                                i, e.what(), cached ? "last read" : "it was"));
    shownReadable_ = false;
    return false;
  }
}

void GarageMenu::SetArrows() {
  Screens::SetButtonEnabled(_buttonLeftArrow, _indexTruck != 0);
  Screens::SetButtonEnabled(_buttonRightArrow, _indexTruck != static_cast<int>(_trucks.size()) - 1);
}

void GarageMenu::SetTruckValues() {
  // The index passed is the saved colour itself, so ChangeColorBorder finds nothing to write. It
  // also drops a locked colour that was only being previewed.
  ChangeColorBorder(_truck._selectedColor);
  // Fills one row of the ratings area. Each of the three lists may be shorter than the number of
  // rows; what is not there is skipped.
  auto show = [&](std::size_t row, int value, float bar, float markerX) {
    if (row < _txtTruckValues.size()) SetText(_txtTruckValues[row], std::to_string(value));
    if (row < _progressTruckValues.size())
      if (UIProgressBar* p = _progressTruckValues[row].get()) p->SetValue(bar, false);
    if (row < _transformSticks.size())
      if (Transform* t = _transformSticks[row].get()) t->SetLocalPosition({markerX, 0, 0});
  };
  for (int r = 0; r < 3; ++r) {
    Rating rating = RatingOf(_truck, r);
    // The rating after all remaining upgrades, at 5 points each. With value 40, count 2 and cap 6
    // it is 4 x 5 + 40 = 60; the marker goes to 60 x 4.2 - 210 = 42 while the bar fills to 0.4.
    // Ratings of 0 to 100 thus span -210 to 210. The 5 has to match the step added in
    // IsEnableHandler.
    const float reachable = static_cast<float>((rating.cap - rating.count) * 5 + rating.value);
    show(static_cast<std::size_t>(r), rating.value, static_cast<float>(rating.value) / 100.f, reachable * 4.2f - 210.f);
  }
  // Gears are on a scale of 15, and 15 x 28 - 210 = 210 ends at the same place as a rating of 100.
  // They have no upgrades, so the marker follows the current value.
  show(3, _truck._gear, static_cast<float>(_truck._gear) / 15.f, static_cast<float>(_truck._gear) * 28.f - 210.f);
  SetTruckUpgrades();
}

void GarageMenu::SetTruckUpgrades() {
  const Ref<UILabel>* prices[] = {&_txtSpeedUpgrade, &_txtPowerUpgrade, &_txtBrakingUpgrade};
  for (int r = 0; r < 3; ++r) {
    Rating rating = RatingOf(_truck, r);
    // A capped rating has no next price, so its price label is left alone; 5 + r is the number
    // DeactivateObject expects.
    if (rating.count >= rating.cap) {
      _deactivateInstance.DeactivateObject(5 + r);
    } else {
      SetText(*prices[r], std::to_string(UpgradePrice(rating.count, _truck._upgradeConstant)));
      _deactivateInstance.ActivateObject(r);
    }
  }
}

void GarageMenu::ShowLockState(bool select) {
  if (!shownReadable_) {
    // Its data is unknown: nothing may be bought for it, and it must not become the truck driven.
    Screens::SetButtonEnabled(_deactivateInstance._buttonPlay, false);
    return;
  }
  if (_truck._unlocked) {
    _deactivateInstance.ChangeTruckLock(0);
    // Only an owned truck is stored as selected. Browsing past a locked one leaves the last owned
    // truck in PlayerData, which is also where the garage opens next time.
    if (select) {
      SaveFileWriter w = SaveFileWriter::Open("PlayerData.bytes");
      w.Write("SelectedVehicle", _indexTruck);
      w.Commit();
    }
  } else if (_truck._inGameMoney) {
    SetText(_txtTruckPrice, FormatN0(_truck._price));
    _deactivateInstance.ChangeTruckLock(1);
  }
}

void GarageMenu::ChangeTruck(bool _direction) {
  // Must come before the index changes, because ShownTruck looks the truck up by `_indexTruck`.
  if (TruckSelection* shown = ShownTruck(); shown && shown->_truck) shown->_truck->SetActive(false);
  const int last = static_cast<int>(_trucks.size()) - 1;
  // With an empty list `last` is -1; std::max raises it to 0, since std::clamp needs an upper
  // bound that is not below the lower one.
  _indexTruck = std::clamp(_indexTruck + (_direction ? 1 : -1), 0, std::max(last, 0));
  SetArrows();
  GetTruck(ShownTruckNumber());
  SetTruckValues();
  if (TruckSelection* shown = ShownTruck(); shown && shown->_truck) shown->_truck->SetActive(true);
  ShowLockState(true);
  // The lock icons follow the truck shown, owned or not.
  SetColorLockI();
}

// Colours ----------------------------------------------------------------------------------------

bool GarageMenu::ColorLocked(int index) const {
  // An entry of true means the colour is still to be bought. An index outside the list counts as
  // not locked, so a true result also proves that the index is valid for `_colors`.
  return index >= 0 && static_cast<std::size_t>(index) < _truck._colors.size() &&
         _truck._colors[static_cast<std::size_t>(index)];
}

void GarageMenu::OnClickColor(GameObject* pressed) {
  if (Screens::MultiTouch() || !pressed) return;
  // A negative index means that the pressed object's name is not one of the paint colours.
  if (int index = PaintColorIndex(pressed->name); index >= 0) ChangeColorBorder(index);
}

void GarageMenu::ChangeColorBorder(int index) {
  const bool known = index >= 0 && index < static_cast<int>(PaintColors().size());
  if (Transform* border = _borderColors.get()) {
    Vector3 at = border->localPosition();
    // The swatches are 88 apart, starting at -308: index 2 puts the border at -308 + 176 = -132.
    // An index outside the palette puts it at 0. Only x changes.
    Vector3 target{known ? -308.f + 88.f * static_cast<float>(index) : 0.f, at.y, at.z};
    // With a TweenPosition on the border it slides from where it is now; without one it jumps.
    if (auto* slide = border->gameObject().GetComponent<TweenPosition>()) {
      slide->from = at;
      slide->to = target;
      slide->duration = 0.05f;
      slide->ResetToBeginning();
      slide->PlayForward();
    } else {
      border->SetLocalPosition(target);
    }
  }
  _onColorNow = index;
  SetColorLocks(index);
  if (TruckSelection* shown = ShownTruck()) shown->ChangeColor(index);
  // A locked colour is shown on the truck but not saved; an unchanged one needs no write.
  if (known && !ColorLocked(index) && shownReadable_ && _truck._selectedColor != index) {
    SaveFileWriter w = SaveFileWriter::Open(PlayerFiles::VehicleFile(ShownTruckNumber()));
    w.Write("SelectedColor", index);
    w.Commit();
    // Keeps the copy in step with the file, so that choosing the same colour again writes nothing.
    _truck._selectedColor = index;
  }
}

void GarageMenu::SetColorLocks(int _index) {
  // For a locked colour the paint button takes the place of the play button. This `_buttonPlay` is
  // shown and hidden here, while the one in `_deactivateInstance` is enabled and disabled by the
  // truck's lock.
  if (ColorLocked(_index)) {
    SetText(_txtColorPrice, std::to_string(PaintColors()[static_cast<std::size_t>(_index)].price));
    SetActive(_buttonPlay, false);
    SetActive(_buttonPaint, true);
  } else {
    SetActive(_buttonPaint, false);
    SetActive(_buttonPlay, true);
  }
}

// Colour 0 has no lock icon: icon k belongs to colour k + 1, so icon 2 follows entry 3 of
// `_colors`.
void GarageMenu::SetColorLockI() {
  for (std::size_t k = 0; k < _spriteLocksColorI.size(); ++k)
    if (UISprite* lock = _spriteLocksColorI[k].get()) lock->gameObject().SetActive(ColorLocked(static_cast<int>(k) + 1));
}

// Buying -----------------------------------------------------------------------------------------

void GarageMenu::OnClickUpgrades(GameObject* pressed) {
  if (Screens::MultiTouch() || !pressed) return;
  const std::string& name = pressed->name;
  const int r = name == "BSpeed" ? 0 : name == "BPower" ? 1 : name == "BBraking" ? 2 : -1;
  if (r < 0) return;
  // Only stages the purchase; nothing is paid until IsEnableHandler takes these two values up.
  _handlerValue = r;
  _handlerPrice = UpgradePrice(RatingOf(_truck, r).count, _truck._upgradeConstant);
  OfferPurchase(fmt::format("DO YOU WANT TO UPGRADE {} FOR [88BB33]{}[-] CASH?", kRatingWords[r],
                            FormatN0(_handlerPrice)));
}

void GarageMenu::OnClickBuyItem(GameObject* pressed) {
  if (Screens::MultiTouch() || !pressed) return;
  if (pressed->name == "BBuyTruckGameMoney") {
    _handlerValue = 3;
    _handlerPrice = _truck._price;
    OfferPurchase(fmt::format("DO YOU WANT TO BUY THIS TRUCK FOR [88BB33]{}[-] CASH?", FormatN0(_handlerPrice)));
  } else if (pressed->name == "BPaint") {
    // `_onColorNow` can hold an index outside the palette, as ChangeColorBorder stores whatever it
    // is given, so it is checked before the price lookup.
    if (_onColorNow < 0 || _onColorNow >= static_cast<int>(PaintColors().size())) return;
    _handlerValue = 4;
    _handlerPrice = PaintColors()[static_cast<std::size_t>(_onColorNow)].price;
    OfferPurchase(fmt::format("DO YOU WANT TO UNLOCK THIS COLOR FOR [88BB33]{}[-] CASH?", FormatN0(_handlerPrice)));
  }
}

void GarageMenu::OfferPurchase(const std::string& question) {
  // With 1,200 cash and a price of 2,000 the warning asks for 800 more. Cash equal to the price is
  // enough.
  if (_playerCash < _handlerPrice) {
    SetText(_txtWarningPop, fmt::format("YOU STILL NEED [88BB33]{}[-] MORE CASH TO GET THIS.",
                                        FormatN0(_handlerPrice - _playerCash)));
    Screens::PlayTween(_tweenBG, true);
    Screens::PlayTween(_tweenWarning, true);
    return;
  }
  SetText(_txtIsEnablePop, question);
  Screens::PlayTween(_tweenBG, true);
  Screens::PlayTween(_tweenIsEnable, true);
}

void GarageMenu::OnClickPopEvents(GameObject* pressed) {
  if (Screens::MultiTouch() || !pressed) return;
  const std::string& name = pressed->name;
  if (name == "BYesIsEnable") {
    IsEnableHandler();
  } else if (name == "BNoIsEnable") {
    // Declined: a tap on the sliding-out "yes" must not buy it after all.
    _handlerValue = -1;
    ClosePopUp(_tweenIsEnable);
  } else if (name == "BNoWarning") {
    // The purchase was staged before the cash was compared, so dismissing the warning has to clear
    // it too.
    _handlerValue = -1;
    ClosePopUp(_tweenWarning);
  }
}

void GarageMenu::ClosePopUp(const Ref<UITweener>& popUp) {
  Screens::PlayTween(_tweenBG, false);
  Screens::PlayTween(popUp, false);
}

void GarageMenu::IsEnableHandler() {
  // A confirmation is consumed by its first "yes"; a second one while the pop-up slides out
  // finds nothing pending.
  const int value = std::exchange(_handlerValue, -1);
  if (value < 0) return;
  const int price = _handlerPrice;
  const int truckNumber = ShownTruckNumber();
  // Logs the reason and closes the pop-up; nothing has been changed by then, so there is nothing
  // to undo.
  auto refuse = [&](const std::string& why) {
    Debug::LogWarning("Garage: purchase refused: " + why);
    ClosePopUp(_tweenIsEnable);
  };
  if (!shownReadable_) return refuse(fmt::format("the file of truck {} cannot be read", truckNumber));
  // The cash is checked again at the moment of buying. A negative price, which a truck file could
  // hold, would otherwise add cash.
  if (price < 0 || price > _playerCash) return refuse("not enough cash");

  // The purchase is worked out on a copy, so `_truck` stays as it was if a check or the commit
  // fails.
  VehicleProperty bought = _truck;
  Purchase purchase;
  purchase.truck = truckNumber;
  if (value <= 2) {
    Rating rating = RatingOf(bought, value);
    if (rating.count >= rating.cap) return refuse(std::string(kRatingWords[value]) + " is at its cap");
    // Through the references in `rating` this changes `bought`: speed 40 with 2 upgrades becomes
    // 45 with 3. All six rating values are then written, though only one pair differs.
    rating.count += 1;
    rating.value += 5;
    purchase.truckValues = {{"Speed", bought._speed},
                            {"Power", bought._power},
                            {"Brake", bought._brake},
                            {"SpeedUpgrade", bought._speedUpgrade},
                            {"PowerUpgrade", bought._powerUpgrade},
                            {"BrakeUpgrade", bought._brakeUpgrade}};
  } else if (value == 3) {
    if (bought._unlocked) return refuse("the truck is owned already");
    bought._unlocked = true;
    purchase.truckValues = {{"Unlocked", true}};
    // A truck just bought also becomes the selected one, stored by its position in `_trucks`. It
    // travels in the same purchase as the unlocking and the cash.
    purchase.playerValues = {{"SelectedVehicle", _indexTruck}};
  } else {
    const int color = _onColorNow;
    // Besides refusing a second payment, this makes the indexing of `_colors` below valid, because
    // ColorLocked is false for an index out of range.
    if (!ColorLocked(color)) return refuse("the colour is unlocked already");
    bought._colors[static_cast<std::size_t>(color)] = false;
    bought._selectedColor = color;
    purchase.truckValues = {{"SelectedColor", color}, {"Colors", bought._colors}};
  }
  const int cash = _playerCash - price;
  // Appended, not assigned, since a truck purchase has already put SelectedVehicle into the list.
  purchase.playerValues.emplace_back("Cash", cash);

  try {
    CommitPurchase(purchase);
  } catch (const std::exception& e) {
    Debug::LogError(std::string("Garage: the purchase could not be saved: ") + e.what());
    ClosePopUp(_tweenIsEnable);
    // Reads the truck again so that the screen shows what the file holds; `_playerCash` has not
    // been reduced yet.
    GetTruck(truckNumber);
    SetTruckValues();
    return;
  }
  // Memory follows only after the commit has succeeded, so the cash shown is never lower for a
  // purchase that failed.
  _playerCash = cash;
  _truck = bought;
  if (value == 3) _deactivateInstance.ChangeTruckLock(0);
  if (value == 4) {
    // The colour is no longer locked, so the play button comes back. The lock icons need their own
    // call, because SetTruckValues below does not redraw them.
    SetColorLocks(_onColorNow);
    SetColorLockI();
  }
  ClosePopUp(_tweenIsEnable);
  PlaySuccess(audio_.get(), _audioSuccesPurchase.get());
  SetText(_txtPlayerCash, FormatN0(_playerCash));
  // Reading the file back also refreshes `lastRead_`, so a later failed read still shows the truck
  // with this purchase.
  GetTruck(truckNumber);
  SetTruckValues();
}

// Leaving ----------------------------------------------------------------------------------------

void GarageMenu::OnClickButtons(GameObject* pressed) {
  if (Screens::MultiTouch() || !pressed) return;
  const std::string& name = pressed->name;
  if (name == "BPlay") {
    StartCoroutine(DoBPlayRoutine());
  } else if (name == "BBack") {
    // The music goes on into the menu.
    ClickAsync(Screens::kMainMenu);
  } else if (name == "ArrowRight") {
    ChangeTruck(true);
  } else if (name == "ArrowLeft") {
    ChangeTruck(false);
  } else if (name == "BMessageBack") {
    CloseMessageBox(_spriteBG.get(), _widgetMessage.get(), _rewardedComp);
  }
}

void GarageMenu::ClickAsync(int level) { Screens::LoadBehindOverlay(*this, _widgetLoading.get(), level, _async); }

void GarageMenu::ClickAsync2(int level) {
  // Unlike ClickAsync, this ends the music before the load starts; a missing music object is
  // simply passed over.
  if (GameObject* music = _bgMusicObj.get()) Destroy(music);
  Screens::LoadBehindOverlay(*this, _widgetLoading.get(), level, _async);
}

Routine GarageMenu::DoBPlayRoutine() {
  // The overlay goes up before the wait, which can last up to 3 seconds for an interstitial plus
  // half a second after it. The level load starts only when that wait is over.
  Screens::ShowLoading(_widgetLoading.get());
  co_await Adverts::InterstitialBeforeLoad();
  ClickAsync2(Screens::kLevel);
}

}  // namespace tg
