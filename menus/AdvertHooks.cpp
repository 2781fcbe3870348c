/*
 * Gives the menus plain functions over the advert manager and the house adverts. Without a manager
 * the queries answer false and the commands do nothing, so callers need no check of their own. A
 * reward travels in three steps: ShowOrLoadReward marks the gate and shows the advert, a
 * Subscription passes on the manager's event, and CreditReward asks the gate before paying.
 * InterstitialBeforeLoad is a routine that holds up a level load for a limited time.
 */
#include "menus/AdvertHooks.h"

#include "ads/AdMob_Manager.h"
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

// The gate is asked first, so a reward it does not expect pays nothing. An empty result means
// either a refused reward or a failed save; only the log tells them apart.
std::optional<int> CreditReward(RewardGate& gate, const char* screen) {
  if (!gate.TakeReward()) {
    Debug::LogWarning(std::string(screen) + ": a reward arrived for no advert shown here; nothing is credited");
    return std::nullopt;
  }
  try {
    return PlayerFiles::CreditCash(kRewardCash);
  } catch (const std::exception& e) {
    Debug::LogError(std::string("Reward: the cash could not be saved (") + e.what() + ")");
    return std::nullopt;
  }
}

// The square brackets are label markup: the first pair starts a colour for the amount and [-] ends
// it.
std::string RewardMessage() { return "CONGRATULATIONS!  YOU HAVE WON [88BB33]" + FormatN0(kRewardCash) + "[-] CASH"; }

// Advert manager -------------------------------------------------------------------------------

namespace {
// Looked up afresh on each call and may be null, so each wrapper below tests it.
AdMob_Manager* Manager() { return AdMob_Manager::instance.get(); }
}  // namespace

bool ManagerPresent() { return Manager() != nullptr; }

// False also when there is no manager, so it does not prove that adverts can be shown.
bool AdsRemoved() {
  AdMob_Manager* m = Manager();
  return m && m->AreAdsRemoved();
}

bool RewardReady() {
  AdMob_Manager* m = Manager();
  return m && m->rewardIsReady()[0];
}

void ShowOrLoadReward(RewardGate& gate) {
  AdMob_Manager* m = Manager();
  if (!m) return;
  if (m->rewardIsReady()[0]) {
    // The gate is marked before the show, so that a reward event raised by it finds the gate
    // expecting one.
    gate.Showing();
    m->ShowRewardAd(0);
    return;
  }
  // Nothing was ready in slot 0, so this call only asks for loads and leaves the gate alone;
  // showing takes another call.
  for (int slot = 0; slot < m->totalRewardSlots(); ++slot) m->LoadRewardAd(false, slot);
}

bool InterstitialReady() {
  AdMob_Manager* m = Manager();
  return m && m->intIsReady()[0];
}

bool InterstitialLoading() {
  AdMob_Manager* m = Manager();
  return m && m->intIsLoading()[0];
}

bool InterstitialVisible() {
  AdMob_Manager* m = Manager();
  return m && m->intIsVisible()[0];
}

void LoadInterstitialToShow() {
  if (AdMob_Manager* m = Manager()) m->LoadInterstitialAd(true, false, 0);
}

void ShowInterstitial() {
  if (AdMob_Manager* m = Manager()) m->ShowInterstitialAd(true, 0);
}

void CancelInterstitial() {
  if (AdMob_Manager* m = Manager()) m->CancelInterstitialAd();
}

void ShowTopBanner() {
  if (AdMob_Manager* m = Manager()) m->LoadBannerAd(AdSize::SmartBanner(), AdPosition::Top, true, 0);
}

void HideBanner() {
  if (AdMob_Manager* m = Manager()) m->HideBannerAd(false);
}

void DestroyBanner() {
  if (AdMob_Manager* m = Manager()) m->DestroyBannerAd(false);
}

void SetPersonalisationGranted(bool granted) {
  if (AdMob_Manager* m = Manager()) m->SetPersonalisationGranted(granted);
}

void OpenInspector() {
  if (AdMob_Manager* m = Manager()) m->ShowMediationTestSuite();
}

// Stopping first makes a repeated Start replace the old handlers instead of doubling them. The
// events know this object by its address, so it must stay in place until Stop.
void Subscription::Start(Handlers handlers) {
  Stop();
  // The manager raises its events on the main thread, in the order the network reported them.
  if (handlers.rewarded) AdMob_Manager::OnRewardAdRewarded.Subscribe([h = handlers.rewarded](const Reward&) { h(); }, this);
  if (handlers.rewardClosed) AdMob_Manager::OnRewardAdClosed.Subscribe(handlers.rewardClosed, this);
  if (handlers.interstitialClosed) AdMob_Manager::OnInterstitialAdClosed.Subscribe(handlers.interstitialClosed, this);
  active_ = true;
}

void Subscription::Stop() {
  if (!active_) return;
  AdMob_Manager::OnRewardAdRewarded.UnsubscribeOwner(this);
  AdMob_Manager::OnRewardAdClosed.UnsubscribeOwner(this);
  AdMob_Manager::OnInterstitialAdClosed.UnsubscribeOwner(this);
  active_ = false;
}

// Asks for an interstitial and waits until it is ready, is no longer loading, or limit seconds
// have passed. With no manager the loop ends at once and only the closing pause remains.
Routine InterstitialBeforeLoad(double limit) {
  if (AdsRemoved()) {
    co_await NextFrame();
    co_return;
  }
  LoadInterstitialToShow();
  double waited = 0;
  while (!InterstitialReady() && InterstitialLoading() && waited <= limit) {
    co_await NextFrame();
    // Unscaled time keeps the limit working while the game's time scale is zero.
    waited += Time::unscaledDeltaTime();
  }
  // The ready flag comes from the network's thread; the manager shows the advert from its
  // main-thread queue, a frame later. Cancelling at once would take back that show.
  if (InterstitialReady()) co_await NextFrame();
  // After a timeout this withdraws the request, so that a late advert does not appear over the
  // loaded level.
  CancelInterstitial();
  co_await WaitForSecondsRealtime(0.5);
  co_await NextFrame();
}

// House adverts --------------------------------------------------------------------------------

bool HouseAdvertsReady() {
  // Offsets 0, 1 and 2 must all be ready; one missing advert makes the whole set count as not
  // ready.
  for (int offset = 0; offset < kHouseOffsets; ++offset)
    if (!IAS_Manager::IsAdReady(kHouseFeed, kHouseSlot, offset)) return false;
  return true;
}

void RefreshHouseAdverts(bool forceChangeActive) { IAS_Manager::RefreshBanners(kHouseFeed, kHouseSlot, forceChangeActive); }

}  // namespace tg::Adverts
