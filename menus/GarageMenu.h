#pragma once
// The garage (scene 1): browsing the trucks with two arrows, their ratings, buying trucks,
// upgrades and paint colours for game cash behind a confirmation pop-up, and the ways back to the
// menu and on to the level. Everything bought is saved at once (menus/PurchaseJournal.h). A
// rewarded advert pays free cash, and an interstitial may come before the level loads.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Audio.h"
#include "engine/Component.h"
#include "engine/Routine.h"
#include "engine/Scene.h"
#include "engine/ui/UIButton.h"
#include "engine/ui/UILabel.h"
#include "engine/ui/UIProgressBar.h"
#include "engine/ui/UISprite.h"
#include "engine/ui/UITweener.h"
#include "engine/ui/UIWidget.h"
#include "menus/AdvertHooks.h"
#include "menus/TruckSelection.h"
#include "menus/VehicleProperty.h"

namespace tg {
using namespace engine;

/// The garage's switchable widgets: the lock, ratings and upgrade areas and the free-cash button.
struct DeactivateItemGarage {
  Ref<GameObject> _buttonWatch;
  Ref<GameObject> _lockTruck;
  Ref<GameObject> _topValues;
  Ref<UIButton> _buttonPlay;
  Ref<GameObject> _upgradesContainer;
  Ref<UILabel> _txtUpgradeSpeed, _txtUpgradePower, _txtUpgradeBraking;
  Ref<GameObject> _spriteOkSpeed, _spriteOkPower, _spriteOkBraking;
  Ref<GameObject> _closeSpeed, _closePower, _closeBraking;
  Ref<UIButton> _buttonSpeed, _buttonPower, _buttonBraking;

  /// 1 locked: play disabled, upgrades and ratings hidden, lock shown; 0 unlocked: the reverse.
  void ChangeTruckLock(int lockType);
  /// 5, 6, 7: speed, power or braking at its cap.
  void DeactivateObject(int objectType);
  /// 0, 1, 2: speed, power or braking can be upgraded.
  void ActivateObject(int objectType);
  /// Shows the free-cash button exactly while a rewarded advert is ready.
  void ChangeWatchVideo(bool _onOff);

  void Reflect(FieldVisitor& v);
};

class GarageMenu final : public Behaviour {
  ENGINE_TYPE(GarageMenu, Behaviour)

 public:
  std::vector<Ref<TruckSelection>> _trucks;
  int _indexTruck = 0;
  VehicleProperty _truck;
  int _playerCash = 0;
  int _onColorNow = 0;
  int _handlerValue = -1;  // -1 none, 0-2 speed/power/braking upgrade, 3 truck, 4 colour
  int _handlerPrice = 0;
  bool _rewardedComp = false;
  DeactivateItemGarage _deactivateInstance;
  Ref<UIWidget> _widgetLoading;
  Ref<UILabel> _txtPlayerCash;
  Ref<UIButton> _buttonLeftArrow, _buttonRightArrow;
  std::vector<Ref<UILabel>> _txtTruckValues;               // speed, power, braking, gears
  std::vector<Ref<UIProgressBar>> _progressTruckValues;
  std::vector<Ref<Transform>> _transformSticks;
  Ref<Transform> _borderColors;
  Ref<UILabel> _txtColorPrice, _txtTruckPrice;
  Ref<UILabel> _txtSpeedUpgrade, _txtPowerUpgrade, _txtBrakingUpgrade;
  Ref<UISprite> _spriteBG;
  Ref<UITweener> _tweenBG;
  Ref<UIWidget> _widgetMessage;
  Ref<UILabel> _txtMessage;
  Ref<UILabel> _txtWarningPop;
  Ref<UITweener> _tweenWarning;
  Ref<UILabel> _txtIsEnablePop;
  Ref<UITweener> _tweenIsEnable;
  Ref<AudioClip> _audioSuccesPurchase;
  Ref<GameObject> _buttonPlay, _buttonPaint;
  std::vector<Ref<UISprite>> _spriteLocksColorI;
  Ref<AudioClip> _bgMusic;
  Ref<GameObject> _bgMusicObj;
  std::shared_ptr<AsyncOperation> _async;
  Ref<UILabel> _txtLittleInfo;

  void OnClickButtons(GameObject* pressed);
  void OnClickUpgrades(GameObject* pressed);
  void OnClickBuyItem(GameObject* pressed);
  void OnClickColor(GameObject* pressed);
  void OnClickPopEvents(GameObject* pressed);
  void ChangeTruck(bool _direction);
  void OnClickGift();
  void RewardedAdCompletedHandler();
  void InterstitialAdCompletedHandler();

  void SetVariablesOnStart();
  /// Reads truck `i`'s file into `_truck`. False (logged, `_truck` showing that truck as it was
  /// last read, or as it was) when the file cannot be read.
  bool GetTruck(int i);
  void SetTruckValues();
  void SetTruckUpgrades();
  void SetArrows();
  void ChangeColorBorder(int index);
  void SetColorLocks(int _index);
  void SetColorLockI();
  void IsEnableHandler();
  Routine DoBPlayRoutine();
  void ClickAsync(int level);
  void ClickAsync2(int level);
  void CreateBGMusic();

  /// Price of the next upgrade for a rating upgraded `count` times: 2^count x 500 x multiplier.
  static int UpgradePrice(int count, int multiplier);

  static void Describe(TypeBuilder<GarageMenu>& t);
  void Awake() override;
  void Start() override;
  void Update() override;
  void OnEnable() override;
  void OnDisable() override;
  void Reflect(FieldVisitor& v) override;

 private:
  TruckSelection* ShownTruck() const;
  int ShownTruckNumber() const;
  bool ColorLocked(int index) const;
  /// Opens the warning or the confirmation pop-up for `_handlerPrice`.
  void OfferPurchase(const std::string& question);
  /// The lock display, and the selection of an owned truck when `select`.
  void ShowLockState(bool select);
  void ClosePopUp(const Ref<UITweener>& popUp);

  // The last good read of each truck file, by truck number: a file damaged later still shows
  // the truck as it was.
  std::vector<std::optional<VehicleProperty>> lastRead_;
  bool shownReadable_ = false;  // the shown truck's file could be read; purchases need it
  Ref<AudioSource> audio_;
  RewardGate reward_;
  Adverts::Subscription adverts_;
};

}  // namespace tg
