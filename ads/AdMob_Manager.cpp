#include "ads/AdMob_Manager.h"

namespace sdk::ads {
const engine::EnumInfo& EnumInfoOf(AdPosition) {
  static const engine::EnumInfo info{"AdPosition",
                                     {{0, "Top"}, {1, "Bottom"}, {2, "TopLeft"}, {3, "TopRight"}, {4, "BottomLeft"},
                                      {5, "BottomRight"}, {6, "Center"}}};
  return info;
}
}  // namespace sdk::ads

namespace tg {

ENGINE_DEFINE_TYPE(AdMob_Manager)

const EnumInfo& EnumInfoOf(BannerSizeType) {
  static const EnumInfo info{"BannerSizeType",
                             {{0, "NONE"}, {1, "SMARTBANNER"}, {2, "BANNER"}, {3, "LEADERBOARD"}, {4, "MEDIUMRECTANGLE"}}};
  return info;
}
const EnumInfo& EnumInfoOf(RuntimePlatform) {
  static const EnumInfo info{"RuntimePlatform", {{0, "Android"}, {1, "IPhone"}, {2, "DesktopEditor"}, {3, "Other"}}};
  return info;
}

void IntVector2::Reflect(FieldVisitor& v) {
  v.Field("x", x);
  v.Field("y", y);
}
void AdFloorIDs::Reflect(FieldVisitor& v) { v.Field("floorId", floorId); }
void PlatformAdData::Reflect(FieldVisitor& v) {
  v.Field("appId", appId);
  v.Field("interstitialFloorData", interstitialFloorData);
  v.Field("bannerFloorData", bannerFloorData);
  v.Field("rewardFloorData", rewardFloorData);
  v.Field("rewardedInterstitialFloorData", rewardedInterstitialFloorData);
  v.Field("interstitialId", interstitialId);
  v.Field("bannerId", bannerId);
  v.Field("rewardId", rewardId);
  v.Field("rewardedInterstitialId", rewardedInterstitialId);
  v.Field("tagForChildDirectedTreatment", tagForChildDirectedTreatment);
  v.Field("testDeviceIds", testDeviceIds);
}
void PlatformData::Reflect(FieldVisitor& v) {
  v.Field("AndroidAdData", AndroidAdData);
  v.Field("IosAdData", IosAdData);
}
const PlatformAdData* PlatformData::GetActive(RuntimePlatform) const { return &AndroidAdData; }

Ref<AdMob_Manager> AdMob_Manager::instance;
RuntimePlatform AdMob_Manager::runtimePlatform = RuntimePlatform::Android;
AdEvent<const InitializationStatus&> AdMob_Manager::OnInitializationComplete;
AdEvent<> AdMob_Manager::OnAdMobReady;
AdEvent<> AdMob_Manager::OnInterstitialAdReady;
AdEvent<> AdMob_Manager::OnInterstitialAdShown;
AdEvent<> AdMob_Manager::OnInterstitialAdClosed;
AdEvent<const LoadAdError&> AdMob_Manager::OnInterstitialAdFailedToLoad;
AdEvent<> AdMob_Manager::OnBannerAdReady;
AdEvent<> AdMob_Manager::OnBannerAdShown;
AdEvent<> AdMob_Manager::OnBannerAdClosed;
AdEvent<const LoadAdError&> AdMob_Manager::OnBannerAdFailedToLoad;
AdEvent<> AdMob_Manager::OnRewardAdReady;
AdEvent<> AdMob_Manager::OnRewardAdShown;
AdEvent<const Reward&> AdMob_Manager::OnRewardAdRewarded;
AdEvent<> AdMob_Manager::OnRewardAdClosed;
AdEvent<const AdError&> AdMob_Manager::OnRewardAdFailedToShow;
AdEvent<const LoadAdError&> AdMob_Manager::OnRewardAdFailedToLoad;
AdEvent<> AdMob_Manager::OnRewardedInterstitialAdReady;
AdEvent<> AdMob_Manager::OnRewardedInterstitialAdShown;
AdEvent<const Reward&> AdMob_Manager::OnRewardedInterstitialAdRewarded;
AdEvent<> AdMob_Manager::OnRewardedInterstitialAdClosed;
AdEvent<const AdError&> AdMob_Manager::OnRewardedInterstitialAdFailedToShow;
AdEvent<const LoadAdError&> AdMob_Manager::OnRewardedInterstitialAdFailedToLoad;

struct AdMob_Manager::Impl {};

AdMob_Manager::AdMob_Manager()
    : shared_(std::make_shared<AdManagerShared>()),
      ints_(std::make_shared<AdFormatSlots>(0)),
      banners_(std::make_shared<AdFormatSlots>(0)),
      rewards_(std::make_shared<AdFormatSlots>(0)),
      rewardedInts_(std::make_shared<AdFormatSlots>(0)) {}
AdMob_Manager::~AdMob_Manager() = default;

void AdMob_Manager::Awake() {}
void AdMob_Manager::Start() {}
void AdMob_Manager::OnDestroy() {}
void AdMob_Manager::Reflect(FieldVisitor& v) {
  v.Field("enableAdMob", enableAdMob);
  v.Field("debugLogging", debugLogging);
  v.Field("enableTestMode", enableTestMode);
  v.Field("platformAdData", platformAdData);
  v.Field("mainPreloadBannerType", mainPreloadBannerType);
  v.Field("mainDisplayPreloadBannerImmediately", mainDisplayPreloadBannerImmediately);
  v.Field("mainPreloadBannerPosition", mainPreloadBannerPosition);
  v.Field("useInterstitialWaitScreen", useInterstitialWaitScreen);
  v.Field("interstitialWaitScreen", interstitialWaitScreen);
  v.Field("interstitialWaitTime", interstitialWaitTime);
  v.Field("timeBetweenAdLoadRetry", timeBetweenAdLoadRetry);
  v.Field("maxAutomaticAdLoadRetries", maxAutomaticAdLoadRetries);
  v.Field("useCustomSmartBannerSize", useCustomSmartBannerSize);
}
void AdMob_Manager::Describe(TypeBuilder<AdMob_Manager>&) {}

void AdMob_Manager::SetPersonalisationGranted(bool) {}
void AdMob_Manager::SetMatureUser(bool) {}
void AdMob_Manager::SetAdsRemoved(bool) {}
void AdMob_Manager::OpenAdInspector() {}
void AdMob_Manager::ShowMediationTestSuite() { OpenAdInspector(); }
float AdMob_Manager::PxToDp(float pixels) const { return pixels * 160 / scrDPI_; }
float AdMob_Manager::PxToPt(float pixels) { return GetPixelToPointFactor() * pixels; }
float AdMob_Manager::GetPixelToPointFactor() { return 1; }
const PlatformAdData* AdMob_Manager::GetPlatformAdData() { return nullptr; }

void AdMob_Manager::LoadInterstitialAd(bool, bool) {}
void AdMob_Manager::LoadInterstitialAd(bool, bool, int) {}
void AdMob_Manager::LoadInterstitialAd(bool, bool, int, bool) {}
void AdMob_Manager::ShowInterstitialAd(bool, int) {}
void AdMob_Manager::CancelInterstitialAd(int) {}
void AdMob_Manager::CancelInterstitialAd() {}
void AdMob_Manager::DestroyInterstitialAd(int) {}
void AdMob_Manager::DestroyInterstitialAd() {}

void AdMob_Manager::LoadRewardAd(bool) {}
void AdMob_Manager::LoadRewardAd(bool, int) {}
void AdMob_Manager::LoadRewardAd(bool, int, bool) {}
void AdMob_Manager::ShowRewardAd(int) {}
void AdMob_Manager::DestroyRewardAd(int) {}
void AdMob_Manager::DestroyRewardAd() {}
void AdMob_Manager::LoadRewardedInterstitialAd(bool, int) {}
void AdMob_Manager::LoadRewardedInterstitialAd(bool, int, bool) {}
void AdMob_Manager::ShowRewardedInterstitialAd(int) {}
void AdMob_Manager::DestroyRewardedInterstitialAd(int) {}
void AdMob_Manager::DestroyRewardedInterstitialAd() {}

void AdMob_Manager::LoadBannerAd(AdSize, AdPosition, bool, int) {}
void AdMob_Manager::LoadBannerAd(AdSize, int, int, bool, int) {}
void AdMob_Manager::LoadBannerAd(int, int, AdPosition, bool) {}
void AdMob_Manager::LoadBannerAd(int, int, int, int, bool, int) {}
void AdMob_Manager::LoadBannerAd(bool, bool, int) {}
void AdMob_Manager::ShowBannerAd(bool) {}
void AdMob_Manager::ShowBannerAd(int, bool) {}
void AdMob_Manager::HideBannerAd(bool) {}
void AdMob_Manager::HideBannerAd(int, bool) {}
void AdMob_Manager::DestroyBannerAd(bool) {}
void AdMob_Manager::DestroyBannerAd(int, bool) {}
void AdMob_Manager::SetActiveBannerRefId(int) {}
std::optional<AdSize> AdMob_Manager::SizeOf(BannerSizeType) { return std::nullopt; }

void AdMob_Manager::ResetStatics() { instance.reset(); }

}  // namespace tg
