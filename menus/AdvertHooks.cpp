#include "menus/AdvertHooks.h"

#include "crosspromo/IAS_Manager.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "game/Formats.h"
#include "menus/PlayerFiles.h"

namespace tg::Adverts {

namespace {
constexpr int kHouseFeed = 0;
constexpr int kHouseSlot = 1;
constexpr int kHouseOffsets = 3;
}  // namespace

std::optional<int> CreditReward() {
  try {
    return PlayerFiles::CreditCash(kRewardCash);
  } catch (const std::exception& e) {
    Debug::LogError(std::string("Reward: the cash could not be saved (") + e.what() + ")");
    return std::nullopt;
  }
}

std::string RewardMessage() { return "CONGRATULATIONS!  YOU HAVE WON [88BB33]" + FormatN0(kRewardCash) + "[-] CASH"; }

// Advert manager -------------------------------------------------------------------------------

bool ManagerPresent() { return false; }
bool AdsRemoved() { return false; }
bool RewardReady() { return false; }
void ShowOrLoadReward(RewardGate&) {}
bool InterstitialReady() { return false; }
bool InterstitialLoading() { return false; }
void LoadInterstitialToShow() {}
void ShowInterstitial() {}
void CancelInterstitial() {}
void ShowTopBanner() {}
void HideBanner() {}
void DestroyBanner() {}
void SetPersonalisationGranted(bool) {}
void OpenInspector() {}
void Subscription::Start(Handlers) { active_ = true; }
void Subscription::Stop() { active_ = false; }

Routine InterstitialBeforeLoad(double limit) {
  if (AdsRemoved()) {
    co_await NextFrame();
    co_return;
  }
  LoadInterstitialToShow();
  double waited = 0;
  while (!InterstitialReady() && InterstitialLoading() && waited <= limit) {
    co_await NextFrame();
    waited += Time::unscaledDeltaTime();
  }
  CancelInterstitial();
  co_await WaitForSecondsRealtime(0.5);
  co_await NextFrame();
}

// House adverts --------------------------------------------------------------------------------

bool HouseAdvertsReady() {
  for (int offset = 0; offset < kHouseOffsets; ++offset)
    if (!IAS_Manager::IsAdReady(kHouseFeed, kHouseSlot, offset)) return false;
  return true;
}

void RefreshHouseAdverts(bool forceChangeActive) { IAS_Manager::RefreshBanners(kHouseFeed, kHouseSlot, forceChangeActive); }

}  // namespace tg::Adverts
