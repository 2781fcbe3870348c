/*
 * Declares the state that the network keeps for one advert and the functions through which the
 * advert classes reach it. An advert is created with NewAd or NewBanner, and the returned shared
 * state is then passed to the other calls as its handle. Once the state is shared, its mutable
 * fields are touched under the network's lock, apart from the atomic destroyed flag.
 */
#pragma once
// What the advert classes of MobileAds.h share with the simulated network: the network's side of
// each advert object and the calls the classes forward to.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sdk/ads/MobileAds.h"
#include "sdk/ads/SimulatedNetwork.h"

namespace sdk::ads {

struct AdapterStatus::Live {
  AdapterSettings::Readiness readiness = AdapterSettings::Readiness::Now;
  int readyAfterPolls = 0;
  std::string description;
  int latency = 0;
  // Mutable and atomic, so that a const status can count its polls from several threads without a
  // lock.
  mutable std::atomic<int> polls{0};
};

struct AdObjectState {
  AdObjectState(AdFormat f, std::string unit, std::shared_ptr<AdEvents> e)
      : format(f), adUnitId(std::move(unit)), events(std::move(e)) {}
  const AdFormat format;
  const std::string adUnitId;
  const std::shared_ptr<AdEvents> events;
  // Set once by Destroy and never cleared; jobs on the worker thread read it without the lock just
  // before they raise an event.
  std::atomic<bool> destroyed{false};

  // Guarded by the network's lock.
  bool loaded = false;
  bool shown = false;
  RewardedInterstitialAd::LoadCallback onLoaded;    // a rewarded interstitial's pending load
  std::function<void(const Reward&)> onReward;      // a rewarded interstitial's show
  // Banners.
  long bannerId = 0;
  AdSize size = AdSize::Banner();
  // When empty, x and y place the banner.
  std::optional<AdPosition> anchor;
  int x = 0, y = 0;
  bool visible = true;
  // Worked out once, in NewBanner; moving or hiding the banner leaves them as they are.
  float widthPixels = 0, heightPixels = 0;
};

namespace network {
std::shared_ptr<AdObjectState> NewAd(AdFormat format, std::string adUnitId, std::shared_ptr<AdEvents> events);
void Load(const std::shared_ptr<AdObjectState>& ad, const AdRequest& request);
void Show(const std::shared_ptr<AdObjectState>& ad);
void Destroy(const std::shared_ptr<AdObjectState>& ad);
bool IsLoaded(const AdObjectState& ad);
void SetLoadCallback(const std::shared_ptr<AdObjectState>& ad, RewardedInterstitialAd::LoadCallback onLoaded);
void SetRewardCallback(const std::shared_ptr<AdObjectState>& ad, std::function<void(const Reward&)> onReward);

std::shared_ptr<AdObjectState> NewBanner(std::string adUnitId, std::shared_ptr<AdEvents> events, AdSize size,
                                         std::optional<AdPosition> anchor, int x, int y);
void SetBannerVisible(const std::shared_ptr<AdObjectState>& banner, bool visible);
void MoveBanner(const std::shared_ptr<AdObjectState>& banner, std::optional<AdPosition> anchor, int x, int y);
float BannerWidthPixels(const AdObjectState& banner);
float BannerHeightPixels(const AdObjectState& banner);

void Initialize(std::function<void(const InitializationStatus&)> onComplete);
void SetConfiguration(const RequestConfiguration& configuration);
void SetPauseApp(bool pause);
void OpenInspector(std::function<void(std::optional<AdError>)> onClosed);
void UpdateConsent(const std::function<void(ConsentState&)>& change);
}  // namespace network

}  // namespace sdk::ads
