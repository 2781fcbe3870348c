/*
 * Forwards the public advert calls to the simulated network and wraps the state it creates in
 * advert objects. An object passes its state_ along with each request, and answers come back
 * through the event lists in events_, which it shares with that state. Consent setters all edit
 * one ConsentState through network::UpdateConsent. Adapter statuses work differently: they read
 * the network's live data directly, and reading one can move it towards ready.
 */
#include "sdk/ads/MobileAds.h"

#include <fmt/format.h>

#include "sdk/ads/NetworkInternal.h"

namespace sdk::ads {

std::string AdError::ToString() const {
  return fmt::format("Code: {}, Message: {}, Domain: {}", code, message, domain);
}

AdapterState AdapterStatus::InitializationState() const {
  // A default-constructed status has no live side and reads as not ready.
  if (!live_) return AdapterState::NotReady;
  switch (live_->readiness) {
    case AdapterSettings::Readiness::Now:
      return AdapterState::Ready;
    case AdapterSettings::Readiness::Never:
      return AdapterState::NotReady;
    case AdapterSettings::Readiness::Late:
      break;
  }
  // A late adapter answers NotReady to its first looks; every look counts, from any copy.
  int looked = live_->polls.fetch_add(1, std::memory_order_relaxed);
  // fetch_add returns the count before this look. With readyAfterPolls at 2, the first two looks
  // see 0 and 1 and get NotReady; the third sees 2 and gets Ready.
  return looked >= live_->readyAfterPolls ? AdapterState::Ready : AdapterState::NotReady;
}

const std::string& AdapterStatus::Description() const {
  // Static, so the reference returned when there is no live side stays valid after the call.
  static const std::string none;
  return live_ ? live_->description : none;
}

int AdapterStatus::Latency() const { return live_ ? live_->latency : 0; }

// Returns the first exact name match. The copy shares the live pointer, so it still sees the
// adapter become ready later.
std::optional<AdapterStatus> InitializationStatus::getAdapterStatusForClassName(const std::string& name) const {
  for (const auto& [adapter, status] : adapters_)
    if (adapter == name) return status;
  return std::nullopt;
}

void MobileAds::Initialize(std::function<void(const InitializationStatus&)> onComplete) {
  network::Initialize(std::move(onComplete));
}
void MobileAds::SetRequestConfiguration(const RequestConfiguration& configuration) {
  network::SetConfiguration(configuration);
}
RequestConfiguration MobileAds::GetRequestConfiguration() { return SimulatedNetwork::Configuration(); }
void MobileAds::SetiOSAppPauseOnBackground(bool pause) { network::SetPauseApp(pause); }
void MobileAds::OpenAdInspector(std::function<void(std::optional<AdError>)> onClosed) {
  network::OpenInspector(std::move(onClosed));
}

namespace mediation {
void Chartboost::AddDataUseConsent(DataUseConsent consent) {
  // The setters here change just their own field and leave the other networks' consent alone.
  // Their lambdas capture by reference, so UpdateConsent has to run them before it returns.
  network::UpdateConsent([&](ConsentState& c) { c.chartboost = consent; });
}
void AdColonyAppOptions::SetUserId(const std::string& userId) {
  network::UpdateConsent([&](ConsentState& c) { c.adColonyUserId = userId; });
}
void AdColonyAppOptions::SetTestMode(bool testMode) {
  network::UpdateConsent([&](ConsentState& c) { c.adColonyTestMode = testMode; });
}
void AdColonyAppOptions::SetGDPRRequired(bool required) {
  network::UpdateConsent([&](ConsentState& c) { c.adColonyGdprRequired = required; });
}
void AdColonyAppOptions::SetGDPRConsentString(const std::string& consent) {
  network::UpdateConsent([&](ConsentState& c) { c.adColonyConsentString = consent; });
}
void MetaDataNetwork::SetMetaData(const MetaData& metaData) {
  network::UpdateConsent([&](ConsentState& c) {
    // Category "gdpr" with key "consent" is stored as "gdpr.consent". A repeated key is
    // overwritten, while keys stored earlier and not named in this call remain.
    for (const auto& [key, value] : metaData.Values()) c.metaData[metaData.Category() + "." + key] = value;
  });
}
}  // namespace mediation

// ---- advert objects ----

AdObject::AdObject(std::shared_ptr<AdObjectState> state) : state_(std::move(state)), events_(state_->events) {}
// Makes the same call as Destroy, so an object destroyed by hand reaches network::Destroy again
// when it is dropped; that function must accept a state it has already ended.
AdObject::~AdObject() { network::Destroy(state_); }
void AdObject::Destroy() { network::Destroy(state_); }
const std::string& AdObject::AdUnitId() const { return state_->adUnitId; }

void FullScreenAd::LoadAd(const AdRequest& request) { network::Load(state_, request); }
void FullScreenAd::Show() { network::Show(state_); }
bool FullScreenAd::IsLoaded() const { return network::IsLoaded(*state_); }

// The event members are references into events_, which the base constructor has already taken from
// the new state. Subscribing through them therefore adds to the very lists the network holds.
InterstitialAd::InterstitialAd(std::string adUnitId)
    : FullScreenAd(network::NewAd(AdFormat::Interstitial, std::move(adUnitId), std::make_shared<AdEvents>())),
      OnAdLoaded(events_->loaded),
      OnAdFailedToLoad(events_->failedToLoad),
      OnAdOpening(events_->opening),
      OnAdClosed(events_->closed) {}

RewardedAd::RewardedAd(std::string adUnitId)
    : FullScreenAd(network::NewAd(AdFormat::Rewarded, std::move(adUnitId), std::make_shared<AdEvents>())),
      OnAdLoaded(events_->loaded),
      OnAdFailedToLoad(events_->failedToLoad),
      OnAdOpening(events_->opening),
      OnAdClosed(events_->closed),
      OnUserEarnedReward(events_->earnedReward),
      OnAdFailedToShow(events_->failedToShow) {}

// No advert object exists during the load, and the local state pointer ends with this function, so
// the network must hold the state until it answers.
void RewardedInterstitialAd::Load(const std::string& adUnitId, const AdRequest& request, LoadCallback onLoaded) {
  auto state = network::NewAd(AdFormat::RewardedInterstitial, adUnitId, std::make_shared<AdEvents>());
  // Set before Load, because the answer comes from another thread and could otherwise arrive
  // before the callback is in place.
  network::SetLoadCallback(state, std::move(onLoaded));
  network::Load(state, request);
}
// Wraps a state made earlier by Load, where the other advert classes request a new one. The
// present and dismiss events are the shared opening and closed lists under other names.
RewardedInterstitialAd::RewardedInterstitialAd(std::shared_ptr<AdObjectState> state)
    : AdObject(std::move(state)),
      OnAdDidPresentFullScreenContent(events_->opening),
      OnAdDidDismissFullScreenContent(events_->closed),
      OnAdFailedToPresentFullScreenContent(events_->failedToShow) {}
void RewardedInterstitialAd::Show(std::function<void(const Reward&)> onReward) {
  // The reward callback goes in before the show starts, so an early reward cannot miss it.
  network::SetRewardCallback(state_, std::move(onReward));
  network::Show(state_);
}

BannerView::BannerView(std::string adUnitId, AdSize size, AdPosition position)
    : AdObject(network::NewBanner(std::move(adUnitId), std::make_shared<AdEvents>(), size, position, 0, 0)),
      OnAdLoaded(events_->loaded),
      OnAdFailedToLoad(events_->failedToLoad),
      OnAdOpening(events_->opening),
      OnAdClosed(events_->closed) {}
// An empty anchor tells the network to place the banner by x and y; the other constructor passes
// an anchor and zeros.
BannerView::BannerView(std::string adUnitId, AdSize size, int x, int y)
    : AdObject(network::NewBanner(std::move(adUnitId), std::make_shared<AdEvents>(), size, std::nullopt, x, y)),
      OnAdLoaded(events_->loaded),
      OnAdFailedToLoad(events_->failedToLoad),
      OnAdOpening(events_->opening),
      OnAdClosed(events_->closed) {}
void BannerView::LoadAd(const AdRequest& request) { network::Load(state_, request); }
// Show and Hide change visibility only; neither requests an advert, which is LoadAd's job.
void BannerView::Show() { network::SetBannerVisible(state_, true); }
void BannerView::Hide() { network::SetBannerVisible(state_, false); }
// Both overloads follow the constructors' convention: an anchor with zeros, or no anchor with real
// coordinates.
void BannerView::SetPosition(AdPosition position) { network::MoveBanner(state_, position, 0, 0); }
void BannerView::SetPosition(int x, int y) { network::MoveBanner(state_, std::nullopt, x, y); }
// These are screen pixels, whereas AdSize counts density-independent points, so the numbers can
// differ from the requested size.
float BannerView::GetWidthInPixels() const { return network::BannerWidthPixels(*state_); }
float BannerView::GetHeightInPixels() const { return network::BannerHeightPixels(*state_); }

}  // namespace sdk::ads
