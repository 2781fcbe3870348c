#include "sdk/ads/MobileAds.h"

#include <fmt/format.h>

namespace sdk::ads {

struct AdapterStatus::Live {
  AdapterState state = AdapterState::NotReady;
  std::string description;
  int latency = 0;
};

struct AdObjectState {
  std::string adUnitId;
  std::shared_ptr<AdEvents> events = std::make_shared<AdEvents>();
};

std::string AdError::ToString() const {
  return fmt::format("Code: {}, Message: {}, Domain: {}", code, message, domain);
}

AdapterState AdapterStatus::InitializationState() const { return live_ ? live_->state : AdapterState::NotReady; }
const std::string& AdapterStatus::Description() const {
  static const std::string none;
  return live_ ? live_->description : none;
}
int AdapterStatus::Latency() const { return live_ ? live_->latency : 0; }

std::optional<AdapterStatus> InitializationStatus::getAdapterStatusForClassName(const std::string& name) const {
  for (const auto& [adapter, status] : adapters_)
    if (adapter == name) return status;
  return std::nullopt;
}

void MobileAds::Initialize(std::function<void(const InitializationStatus&)>) {}
void MobileAds::SetRequestConfiguration(const RequestConfiguration&) {}
RequestConfiguration MobileAds::GetRequestConfiguration() { return {}; }
void MobileAds::SetiOSAppPauseOnBackground(bool) {}
void MobileAds::OpenAdInspector(std::function<void(std::optional<AdError>)>) {}

namespace mediation {
void Chartboost::AddDataUseConsent(DataUseConsent) {}
void AdColonyAppOptions::SetUserId(const std::string&) {}
void AdColonyAppOptions::SetTestMode(bool) {}
void AdColonyAppOptions::SetGDPRRequired(bool) {}
void AdColonyAppOptions::SetGDPRConsentString(const std::string&) {}
void MetaDataNetwork::SetMetaData(const MetaData&) {}
}  // namespace mediation

static std::shared_ptr<AdObjectState> NewState(std::string adUnitId) {
  auto state = std::make_shared<AdObjectState>();
  state->adUnitId = std::move(adUnitId);
  return state;
}

InterstitialAd::InterstitialAd(std::string adUnitId)
    : events_(std::make_shared<AdEvents>()),
      OnAdLoaded(events_->loaded),
      OnAdFailedToLoad(events_->failedToLoad),
      OnAdOpening(events_->opening),
      OnAdClosed(events_->closed),
      state_(NewState(std::move(adUnitId))) {}
InterstitialAd::~InterstitialAd() = default;
void InterstitialAd::LoadAd(const AdRequest&) {}
void InterstitialAd::Show() {}
void InterstitialAd::Destroy() {}
bool InterstitialAd::IsLoaded() const { return false; }
const std::string& InterstitialAd::AdUnitId() const { return state_->adUnitId; }

RewardedAd::RewardedAd(std::string adUnitId)
    : events_(std::make_shared<AdEvents>()),
      OnAdLoaded(events_->loaded),
      OnAdFailedToLoad(events_->failedToLoad),
      OnAdOpening(events_->opening),
      OnAdClosed(events_->closed),
      OnUserEarnedReward(events_->earnedReward),
      OnAdFailedToShow(events_->failedToShow),
      state_(NewState(std::move(adUnitId))) {}
RewardedAd::~RewardedAd() = default;
void RewardedAd::LoadAd(const AdRequest&) {}
void RewardedAd::Show() {}
void RewardedAd::Destroy() {}
bool RewardedAd::IsLoaded() const { return false; }
const std::string& RewardedAd::AdUnitId() const { return state_->adUnitId; }

void RewardedInterstitialAd::Load(const std::string&, const AdRequest&, LoadCallback) {}
RewardedInterstitialAd::RewardedInterstitialAd(std::shared_ptr<AdObjectState> state)
    : events_(state->events),
      OnAdDidPresentFullScreenContent(events_->opening),
      OnAdDidDismissFullScreenContent(events_->closed),
      OnAdFailedToPresentFullScreenContent(events_->failedToShow),
      state_(std::move(state)) {}
RewardedInterstitialAd::~RewardedInterstitialAd() = default;
void RewardedInterstitialAd::Show(std::function<void(const Reward&)>) {}
void RewardedInterstitialAd::Destroy() {}
const std::string& RewardedInterstitialAd::AdUnitId() const { return state_->adUnitId; }

BannerView::BannerView(std::string adUnitId, AdSize, AdPosition)
    : events_(std::make_shared<AdEvents>()),
      OnAdLoaded(events_->loaded),
      OnAdFailedToLoad(events_->failedToLoad),
      OnAdOpening(events_->opening),
      OnAdClosed(events_->closed),
      state_(NewState(std::move(adUnitId))) {}
BannerView::BannerView(std::string adUnitId, AdSize size, int, int)
    : BannerView(std::move(adUnitId), size, AdPosition::Top) {}
BannerView::~BannerView() = default;
void BannerView::LoadAd(const AdRequest&) {}
void BannerView::Show() {}
void BannerView::Hide() {}
void BannerView::SetPosition(AdPosition) {}
void BannerView::SetPosition(int, int) {}
void BannerView::Destroy() {}
float BannerView::GetWidthInPixels() const { return 0; }
float BannerView::GetHeightInPixels() const { return 0; }
const std::string& BannerView::AdUnitId() const { return state_->adUnitId; }

}  // namespace sdk::ads
