#pragma once
// What the screens (the in-level HUD, the main menu, the garage, the developer mode) ask of the
// advert manager and the house-advert manager, in one place. Every call goes to the live
// manager and does nothing (or answers "no advert") when there is none, so a screen works the
// same without adverts. Only slot 0 of each advert format is shown, and house adverts come from
// feed 0, slot 1.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "engine/Routine.h"

namespace tg {
using namespace engine;

/// Tells whether a reward that arrives was earned by an advert this screen showed, so that a
/// stray or repeated reward event never pays for an advert that was not on screen. A showing
/// pays at most once.
class RewardGate {
 public:
  void Showing() { pending_ = true; }
  /// True once per showing.
  bool TakeReward() { return std::exchange(pending_, false); }
  /// The showing ended (the advert closed) without a reward still to come. A failed show does not
  /// end it: the manager reloads the advert and shows it when it arrives.
  void Ended() { pending_ = false; }
  bool pending() const { return pending_; }

 private:
  bool pending_ = false;
};

namespace Adverts {

/// The cash one rewarded advert pays, on every screen, whatever the advert reports.
inline constexpr int kRewardCash = 1000;

/// Credits kRewardCash to the stored cash in one commit for a reward that a showing of `gate`
/// earned; the new stored cash, or nothing (logged, with the screen's name) for a reward no
/// showing earned or one that could not be saved.
std::optional<int> CreditReward(RewardGate& gate, const char* screen);
/// "CONGRATULATIONS!  YOU HAVE WON [88BB33]1,000[-] CASH".
std::string RewardMessage();

bool ManagerPresent();
bool AdsRemoved();

// Rewarded adverts.
bool RewardReady();
/// Shows rewarded slot 0 when it is ready; otherwise loads every rewarded slot without showing.
/// A showing opens `gate`.
void ShowOrLoadReward(RewardGate& gate);

// Interstitials.
bool InterstitialReady();
bool InterstitialLoading();
/// An interstitial of slot 0 is on screen.
bool InterstitialVisible();
/// Asks for interstitial slot 0 to be loaded and shown once it has loaded, without a wait screen.
void LoadInterstitialToShow();
/// Shows interstitial slot 0 behind the manager's wait screen.
void ShowInterstitial();
void CancelInterstitial();
/// The wait before a scene load that a screen starts: nothing but a frame while adverts are
/// removed; otherwise asks for an interstitial and waits while it loads, at most `limit` seconds
/// of real time, then cancels what is still pending, waits half a second of real time and a
/// frame.
Routine InterstitialBeforeLoad(double limit = 3.0);

// Banners.
/// A smart banner at the top of the screen in slot 0, shown once it has loaded.
void ShowTopBanner();
void HideBanner();
void DestroyBanner();

// Consent and the developer mode.
void SetPersonalisationGranted(bool granted);
/// Test mode and the SDK's inspector.
void OpenInspector();

// House adverts.
/// All three offsets of feed 0, slot 1 are ready.
bool HouseAdvertsReady();
void RefreshHouseAdverts(bool forceChangeActive);

/// The advert manager's events a screen listens to while it is enabled. Handlers run on the
/// main thread. Unsubscribes on destruction.
class Subscription {
 public:
  struct Handlers {
    std::function<void()> rewarded;
    std::function<void()> rewardClosed;
    std::function<void()> interstitialClosed;
  };
  Subscription() = default;
  ~Subscription() { Stop(); }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  void Start(Handlers handlers);
  void Stop();

 private:
  bool active_ = false;
};

}  // namespace Adverts
}  // namespace tg
