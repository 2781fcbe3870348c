#pragma once
// The one owner of every advert the game shows from the advertising network: interstitials,
// rewarded and rewarded-interstitial adverts and banners, each format in slots with a floor group
// of ad unit ids that failed loads walk down, with consent, tester mode and the retry waterfall.
//
// Threads: every public operation is called on the main thread. The network reports on its own
// threads; there the manager changes only the slots' atomic flags and posts everything else
// (raising the static events, follow-up loads and shows, retries) to the main-thread queue under
// its own life token, in the order the network reported. The static events are therefore always
// raised on the main thread, except OnInitializationComplete, which the network raises itself.
//
// Screens read slot 0 of each format: `intIsReady()[0]` before asking for an interstitial,
// `rewardIsReady()[0]` before offering a rewarded advert.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/AdEvent.h"
#include "ads/AdSlots.h"
#include "engine/Component.h"
#include "engine/GameObject.h"
#include "engine/Reflection.h"
#include "engine/Routine.h"
#include "sdk/ads/MobileAds.h"

namespace sdk::ads {
const engine::EnumInfo& EnumInfoOf(AdPosition);
}

namespace tg {
using namespace engine;

using AdSize = sdk::ads::AdSize;
using AdPosition = sdk::ads::AdPosition;
using AdError = sdk::ads::AdError;
using LoadAdError = sdk::ads::LoadAdError;
using Reward = sdk::ads::Reward;
using InitializationStatus = sdk::ads::InitializationStatus;

enum class BannerSizeType { NONE = 0, SMARTBANNER = 1, BANNER = 2, LEADERBOARD = 3, MEDIUMRECTANGLE = 4 };
const EnumInfo& EnumInfoOf(BannerSizeType);

/// Where the game runs, for choosing the platform record.
enum class RuntimePlatform { Android = 0, IPhone = 1, DesktopEditor = 2, Other = 3 };
const EnumInfo& EnumInfoOf(RuntimePlatform);

/// A custom banner position, in the units the network takes for x/y banners.
struct IntVector2 {
  int x = 0;
  int y = 0;
  void Reflect(FieldVisitor& v);
  bool operator==(const IntVector2&) const = default;
};

/// One slot's floor group: its ad unit ids, best-paying first.
struct AdFloorIDs {
  std::vector<std::string> floorId;
  void Reflect(FieldVisitor& v);
};

struct PlatformAdData {
  std::string appId = "ca-app-pub-xxxxxxxxxxxxxxxx~xxxxxxxxxx";
  std::vector<AdFloorIDs> interstitialFloorData;
  std::vector<AdFloorIDs> bannerFloorData;
  std::vector<AdFloorIDs> rewardFloorData;
  std::vector<AdFloorIDs> rewardedInterstitialFloorData;
  std::vector<std::string> interstitialId;
  std::vector<std::string> bannerId;  // the first one serves the probe banner of the point factor
  std::vector<std::string> rewardId;
  std::vector<std::string> rewardedInterstitialId;
  bool tagForChildDirectedTreatment = false;
  std::vector<std::string> testDeviceIds;
  void Reflect(FieldVisitor& v);
};

struct PlatformData {
  PlatformAdData AndroidAdData;
  PlatformAdData IosAdData;
  /// The record of `platform` (Android also for the desktop editor); none, with an error line,
  /// for any other platform.
  const PlatformAdData* GetActive(RuntimePlatform platform) const;
  void Reflect(FieldVisitor& v);
};

/// The manager's state that the network's threads may change besides the slots.
struct AdManagerShared {
  std::atomic<bool> initialized{false};
  std::atomic<int> activeBannerRefId{0};
};

class AdMob_Manager final : public Behaviour {
  ENGINE_TYPE(AdMob_Manager, Behaviour)

 public:
  // ---- editor values ----
  bool enableAdMob = true;
  bool debugLogging = false;
  bool enableTestMode = false;
  PlatformData platformAdData;
  BannerSizeType mainPreloadBannerType = BannerSizeType::SMARTBANNER;
  bool mainDisplayPreloadBannerImmediately = false;
  AdPosition mainPreloadBannerPosition = AdPosition::Top;
  bool useInterstitialWaitScreen = true;
  Ref<GameObject> interstitialWaitScreen;
  float interstitialWaitTime = 1;
  float timeBetweenAdLoadRetry = 10;
  int maxAutomaticAdLoadRetries = 5;
  bool useCustomSmartBannerSize = false;

  static Ref<AdMob_Manager> instance;

  // ---- events (subscribe from any thread; raised on the main thread) ----
  static AdEvent<const InitializationStatus&> OnInitializationComplete;
  static AdEvent<> OnAdMobReady;
  static AdEvent<> OnInterstitialAdReady;
  static AdEvent<> OnInterstitialAdShown;
  static AdEvent<> OnInterstitialAdClosed;
  static AdEvent<const LoadAdError&> OnInterstitialAdFailedToLoad;
  static AdEvent<> OnBannerAdReady;
  static AdEvent<> OnBannerAdShown;
  static AdEvent<> OnBannerAdClosed;
  static AdEvent<const LoadAdError&> OnBannerAdFailedToLoad;
  static AdEvent<> OnRewardAdReady;
  static AdEvent<> OnRewardAdShown;
  static AdEvent<const Reward&> OnRewardAdRewarded;
  static AdEvent<> OnRewardAdClosed;
  static AdEvent<const AdError&> OnRewardAdFailedToShow;
  static AdEvent<const LoadAdError&> OnRewardAdFailedToLoad;
  static AdEvent<> OnRewardedInterstitialAdReady;
  static AdEvent<> OnRewardedInterstitialAdShown;
  static AdEvent<const Reward&> OnRewardedInterstitialAdRewarded;
  static AdEvent<> OnRewardedInterstitialAdClosed;
  static AdEvent<const AdError&> OnRewardedInterstitialAdFailedToShow;
  static AdEvent<const LoadAdError&> OnRewardedInterstitialAdFailedToLoad;

  AdMob_Manager();
  ~AdMob_Manager() override;

  void Awake() override;
  void Start() override;
  void OnDestroy() override;
  void Reflect(FieldVisitor& v) override;
  static void Describe(TypeBuilder<AdMob_Manager>& b);

  // ---- set-up, consent and tools ----
  void SetPersonalisationGranted(bool isGranted);
  bool IsPersonalisationGranted() const { return isGrantedPersonalisation_; }
  void SetMatureUser(bool isMature);
  bool IsMatureUser() const { return isMatureUser_; }
  /// While set, no banner or interstitial is loaded or shown; the rewarded formats go on.
  void SetAdsRemoved(bool isRemoved);
  bool AreAdsRemoved() const { return adsRemoved_; }
  /// Tester mode (kept for every later run) and the network's ad inspector; nothing before
  /// initialisation.
  void OpenAdInspector();
  void ShowMediationTestSuite();
  float PxToDp(float pixels) const;
  float PxToPt(float pixels);
  /// Points per pixel, measured once with a probe banner.
  float GetPixelToPointFactor();
  /// The active platform record, looked up once (none on an unknown platform).
  const PlatformAdData* GetPlatformAdData();
  bool isAdMobInitialized() const { return shared_->initialized.load(std::memory_order_acquire); }
  void SetIsAdMobInitialized(bool value) { shared_->initialized.store(value, std::memory_order_release); }
  int bannerOverlayDepth() const { return bannerOverlayDepth_; }
  void SetBannerOverlayDepth(int depth) { bannerOverlayDepth_ = depth; }
  float scrDPI() const { return scrDPI_; }

  // ---- interstitials ----
  /// true: slot 0, shown as soon as it is ready; false: every slot in the background.
  void LoadInterstitialAd(bool displayImmediately, bool useWaitScreen);
  void LoadInterstitialAd(bool displayImmediately, bool useWaitScreen, int interstitialRefId);
  void ShowInterstitialAd(bool useWaitScreen, int interstitialRefId);
  /// The slot no longer wants showing; a show already handed to the network is not withdrawn.
  void CancelInterstitialAd(int interstitialRefId);
  void CancelInterstitialAd();
  void DestroyInterstitialAd(int interstitialRefId);
  void DestroyInterstitialAd();
  bool isIntLoadingScreenActive() const { return isIntLoadingScreenActive_; }

  // ---- rewarded and rewarded interstitial ----
  void LoadRewardAd(bool displayImmediately);
  void LoadRewardAd(bool displayImmediately, int rewardRefId);
  void ShowRewardAd(int rewardRefId);
  /// The same as ShowRewardAd.
  void ShowRewardedAd(int rewardRefId) { ShowRewardAd(rewardRefId); }
  void DestroyRewardAd(int rewardRefId);
  void DestroyRewardAd();
  void LoadRewardedInterstitialAd(bool displayImmediately, int rewardIntRefId);
  void ShowRewardedInterstitialAd(int rewardIntRefId);
  void DestroyRewardedInterstitialAd(int rewardIntRefId);
  void DestroyRewardedInterstitialAd();

  // ---- banners ----
  void LoadBannerAd(AdSize adSize, AdPosition adPosition, bool displayImmediately, int bannerRefId);
  void LoadBannerAd(AdSize adSize, int xPos, int yPos, bool displayImmediately, int bannerRefId);
  /// A custom width × height, anchored, in slot 0.
  void LoadBannerAd(int width, int height, AdPosition adLayout, bool displayImmediately);
  void LoadBannerAd(int width, int height, int xPos, int yPos, bool displayImmediately, int bannerRefId);
  /// Shows the active banner; without `forceShow` while overlays are up, ends one overlay.
  void ShowBannerAd(bool forceShow);
  void ShowBannerAd(int bannerRefId, bool forceShow);
  /// Hides every banner; with `isOverlay` counts an overlay that will give the banner back.
  void HideBannerAd(bool isOverlay);
  void HideBannerAd(int bannerRefId, bool isOverlay);
  /// With `forceDestroy` destroys the active banner's view; without, only hides it.
  void DestroyBannerAd(bool forceDestroy);
  void DestroyBannerAd(int bannerRefId, bool forceDestroy);
  void SetActiveBannerRefId(int bannerRefId);
  /// The network size of a size type (none for NONE).
  static std::optional<AdSize> SizeOf(BannerSizeType type);

  // ---- slot state (read by everyone, written by the manager) ----
  int totalIntSlots() const { return static_cast<int>(ints_->count()); }
  int totalBannerSlots() const { return static_cast<int>(banners_->count()); }
  int totalRewardSlots() const { return static_cast<int>(rewards_->count()); }
  int totalRewardedIntSlots() const { return static_cast<int>(rewardedInts_->count()); }
  const std::vector<int>& totalIntFloors() const { return intFloors_; }
  const std::vector<int>& totalBannerFloors() const { return bannerFloors_; }
  const std::vector<int>& totalRewardFloors() const { return rewardFloors_; }
  const std::vector<int>& totalRewardedIntFloors() const { return rewardedIntFloors_; }

  const AdSlotFlags& intIsReady() const { return ints_->isReady; }
  const AdSlotFlags& intIsLoading() const { return ints_->isLoading; }
  const AdSlotFlags& intIsVisible() const { return ints_->isVisible; }
  const AdSlotFlags& intWantedVisible() const { return ints_->wantedVisible; }
  const AdSlotCounters& intFloorGroupAttemptedRetries() const { return ints_->attemptedRetries; }
  int intWantedFloorId() const { return ints_->wantedFloorId.load(); }
  bool hasLoadedAnyInt() const { return ints_->hasLoadedAny.load(); }

  const AdSlotFlags& bannerIsReady() const { return banners_->isReady; }
  const AdSlotFlags& bannerIsLoading() const { return banners_->isLoading; }
  const AdSlotFlags& bannerIsVisible() const { return banners_->isVisible; }
  const AdSlotFlags& bannerWantedVisible() const { return banners_->wantedVisible; }
  const AdSlotCounters& bannerFloorGroupAttemptedRetries() const { return banners_->attemptedRetries; }
  int bannerWantedFloorId() const { return banners_->wantedFloorId.load(); }
  bool hasLoadedAnyBanner() const { return banners_->hasLoadedAny.load(); }

  const AdSlotFlags& rewardIsReady() const { return rewards_->isReady; }
  const AdSlotFlags& rewardIsLoading() const { return rewards_->isLoading; }
  const AdSlotFlags& rewardIsVisible() const { return rewards_->isVisible; }
  const AdSlotFlags& rewardWantedVisible() const { return rewards_->wantedVisible; }
  const AdSlotCounters& rewardFloorGroupAttemptedRetries() const { return rewards_->attemptedRetries; }
  int rewardWantedFloorId() const { return rewards_->wantedFloorId.load(); }
  bool hasLoadedAnyReward() const { return rewards_->hasLoadedAny.load(); }

  const AdSlotFlags& rewardedIntIsReady() const { return rewardedInts_->isReady; }
  const AdSlotFlags& rewardedIntIsLoading() const { return rewardedInts_->isLoading; }
  const AdSlotFlags& rewardedIntIsVisible() const { return rewardedInts_->isVisible; }
  const AdSlotFlags& rewardedIntWantedVisible() const { return rewardedInts_->wantedVisible; }
  const AdSlotCounters& rewardedIntFloorGroupAttemptedRetries() const { return rewardedInts_->attemptedRetries; }
  int rewardedIntWantedFloorId() const { return rewardedInts_->wantedFloorId.load(); }
  bool hasLoadedAnyRewardedInt() const { return rewardedInts_->hasLoadedAny.load(); }

  // The network's advert objects per slot (empty until a slot is set up).
  const std::vector<std::shared_ptr<sdk::ads::InterstitialAd>>& adMobInterstitial() const { return intAds_; }
  const std::vector<std::shared_ptr<sdk::ads::BannerView>>& adMobBanner() const { return bannerViews_; }
  const std::vector<std::shared_ptr<sdk::ads::RewardedAd>>& adMobRewardedAd() const { return rewardAds_; }
  const std::vector<std::shared_ptr<sdk::ads::RewardedInterstitialAd>>& adMobRewardedInterstitialAd() const {
    return rewardedIntAds_;
  }

  // Banner plan and remembered requests, per slot.
  const std::vector<BannerSizeType>& preloadBannerType() const { return preloadBannerType_; }
  const std::vector<bool>& displayPreloadBannerImmediately() const { return displayPreloadBannerImmediately_; }
  const std::vector<AdPosition>& preloadBannerPosition() const { return preloadBannerPosition_; }
  const std::vector<std::optional<AdSize>>& bannerInMemorySize() const { return bannerInMemorySize_; }
  const std::vector<std::optional<AdPosition>>& bannerInMemoryPosition() const { return bannerInMemoryPosition_; }
  const std::vector<IntVector2>& bannerInMemoryPositionXY() const { return bannerInMemoryPositionXY_; }
  const std::vector<bool>& bannerInMemoryUseXYPosition() const { return bannerInMemoryUseXYPosition_; }

  int activeBannerRefId() const { return shared_->activeBannerRefId.load(); }
  // The active slot's flags (false while there is no such slot).
  bool activeBannerIsReady() const { return banners_->isReady.at(activeBannerRefId()); }
  bool activeBannerIsLoading() const { return banners_->isLoading.at(activeBannerRefId()); }
  bool activeBannerIsVisible() const { return banners_->isVisible.at(activeBannerRefId()); }
  bool activeBannerWantedVisible() const { return banners_->wantedVisible.at(activeBannerRefId()); }
  bool bannerPrevState() const { return bannerPrevState_; }

  /// Where the game runs; the desktop build stands in for an Android device.
  static RuntimePlatform runtimePlatform;

  /// A new launch: no instance, no subscribers, first loads not yet seen.
  static void ResetStatics();


 private:
  // Internal entry points of the formats (the forced loads used by shows and reloads).
  void LoadInterstitialAd(bool displayImmediately, bool useWaitScreen, int interstitialRefId, bool forcedInternalCall);
  void LoadRewardAd(bool displayImmediately, int rewardRefId, bool forcedInternalCall);
  void LoadRewardedInterstitialAd(bool displayImmediately, int rewardIntRefId, bool forcedInternalCall);
  void LoadBannerAd(bool displayImmediately, bool forcedInternalCall, int bannerRefId);

  struct Impl;
  friend struct Impl;

  bool role_ = false;
  bool isGrantedPersonalisation_ = false;
  bool isMatureUser_ = false;
  bool adsRemoved_ = false;
  float scrDPI_ = 160;
  float cachedPointScaleFactor_ = 1;
  bool pointScaleFactorSet_ = false;
  bool platformLooked_ = false;
  const PlatformAdData* cachedPlatformDataRef_ = nullptr;
  bool isIntLoadingScreenActive_ = false;
  int bannerOverlayDepth_ = 0;
  bool bannerPrevState_ = false;

  std::shared_ptr<AdManagerShared> shared_;
  std::shared_ptr<AdFormatSlots> ints_, banners_, rewards_, rewardedInts_;
  std::vector<int> intFloors_, bannerFloors_, rewardFloors_, rewardedIntFloors_;

  std::vector<std::shared_ptr<sdk::ads::InterstitialAd>> intAds_;
  std::vector<std::shared_ptr<sdk::ads::BannerView>> bannerViews_;
  std::vector<std::shared_ptr<sdk::ads::RewardedAd>> rewardAds_;
  std::vector<std::shared_ptr<sdk::ads::RewardedInterstitialAd>> rewardedIntAds_;

  std::vector<BannerSizeType> preloadBannerType_;
  std::vector<bool> displayPreloadBannerImmediately_;
  std::vector<AdPosition> preloadBannerPosition_;
  std::vector<std::optional<AdSize>> bannerInMemorySize_;
  std::vector<std::optional<AdPosition>> bannerInMemoryPosition_;
  std::vector<IntVector2> bannerInMemoryPositionXY_;
  std::vector<bool> bannerInMemoryUseXYPosition_;
  std::shared_ptr<sdk::ads::BannerView> probeBanner_;
  RoutineHandle bannerReloadCoroutine_;

  std::unique_ptr<Impl> impl_;
};

}  // namespace tg
