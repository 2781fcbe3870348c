// The advert manager under the network's own threads: answers arrive on the network's worker
// while the game loads, shows, closes and destroys adverts on the main thread, and other threads
// subscribe to the manager's events meanwhile. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "AdsFixture.h"
#include "ads/AdEvent.h"

namespace {

using sdk::ads::AdFormat;
using sdk::ads::SimulatedNetwork;
using tg::AdMob_Manager;

// Subscribing and unsubscribing from eight threads while the main thread raises: no change is
// lost, no raise sees a half-made list, and a subscriber present throughout is called every time.
TEST(AdEventThreads, SubscribeAndUnsubscribeFromEightThreadsWhileRaising) {
  tg::AdEvent<int> event;
  std::atomic<long> steady{0};
  event.Subscribe([&](int) { steady.fetch_add(1, std::memory_order_relaxed); });
  std::atomic<bool> stop{false};
  std::atomic<int> running{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      running.fetch_add(1);
      std::atomic<long> calls{0};
      for (int i = 0; i < 2000; ++i) {
        int owner = t;
        event.Subscribe([&calls](int) { calls.fetch_add(1, std::memory_order_relaxed); }, &owner);
        auto id = event.Subscribe([&calls](int) { calls.fetch_add(1, std::memory_order_relaxed); });
        event.Unsubscribe(id);
        event.UnsubscribeOwner(&owner);
      }
      running.fetch_sub(1);
      // Handlers of this thread may still be in a raise that began before they were removed.
      while (!stop.load()) std::this_thread::yield();
    });
  long raises = 0;
  while (running.load() > 0) {
    event.Invoke(1);
    ++raises;
  }
  stop = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(event.Count(), 1u);
  EXPECT_EQ(steady.load(), raises);
}

class AdMobThreads : public adstest::AdsFixture {};

// Every load, show, close and destroy the game can make, over and over, with the network
// answering from its worker thread as soon as answers are due (not at frame starts), reporting
// rewards twice and failing shows now and then.
TEST_F(AdMobThreads, LoadsShowsAndClosesRacingTheNetworksThread) {
  AdMob_Manager& m = Launch(
      [] {
        auto settings = adstest::SteadyNetwork();
        settings.initDelay = 0.05;
        settings.showDelay = 0.02;
        settings.defaults.loadDelay = 0.03;
        settings.defaults.fillRate = 0.7;
        settings.defaults.showFailRate = 0.2;
        settings.defaults.rewardTwice = true;
        SimulatedNetwork::Configure(settings);
      },
      /*gatedWorkers=*/false);
  const std::thread::id mainThread = std::this_thread::get_id();
  std::atomic<int> offMain{0};
  std::atomic<int> rewards{0};
  auto onMain = [&] {
    if (std::this_thread::get_id() != mainThread) offMain.fetch_add(1);
  };
  AdMob_Manager::OnRewardAdRewarded.Subscribe([&](const tg::Reward&) {
    onMain();
    rewards.fetch_add(1);
  });
  AdMob_Manager::OnInterstitialAdClosed.Subscribe(onMain);
  AdMob_Manager::OnBannerAdReady.Subscribe(onMain);
  AdMob_Manager::OnRewardedInterstitialAdFailedToShow.Subscribe([&](const tg::AdError&) { onMain(); });

  // A screen coming and going on another thread.
  std::atomic<bool> stop{false};
  std::thread subscriber([&] {
    while (!stop.load()) {
      auto a = AdMob_Manager::OnRewardAdClosed.Subscribe(onMain);
      auto b = AdMob_Manager::OnInterstitialAdReady.Subscribe(onMain);
      AdMob_Manager::OnRewardAdClosed.Unsubscribe(a);
      AdMob_Manager::OnInterstitialAdReady.Unsubscribe(b);
      std::this_thread::yield();
    }
  });

  UntilInitialised();
  // The network's thread answers whenever it gets to run: 3000 frames can pass before a rewarded
  // advert has been watched to its end once, so the frames go on (in the same pattern) until one
  // has.
  auto watchedRewarded = [] {
    int n = 0;
    for (const auto& s : SimulatedNetwork::Shows())
      if (s.format == AdFormat::Rewarded && s.what == "watched") ++n;
    return n;
  };
  auto more = [&](int frame) {
    if (frame < 3000) return true;
    // Whole rounds of the pattern, and a bound.
    return frame % 23 != 0 || (frame < 300000 && watchedRewarded() == 0);
  };
  for (int frame = 0; more(frame); ++frame) {
    switch (frame % 23) {
      case 0: m.ShowRewardAd(0); break;
      case 2: m.ShowInterstitialAd(frame % 2 == 0, 0); break;
      case 4: m.ShowRewardedInterstitialAd(0); break;
      case 6: SimulatedNetwork::Watch(); break;
      case 8: m.LoadBannerAd(frame % 3 ? tg::AdSize::SmartBanner() : tg::AdSize::Banner(), tg::AdPosition::Top, true, 0); break;
      case 10: m.HideBannerAd(true); break;
      case 11: SimulatedNetwork::Close(); break;
      case 12: m.ShowBannerAd(false); break;
      case 14: m.DestroyInterstitialAd(0); break;
      case 16: m.LoadInterstitialAd(true, false); break;
      case 17: m.CancelInterstitialAd(); break;
      case 18: m.DestroyBannerAd(frame % 2 == 0); break;
      case 20: m.DestroyRewardAd(0); break;
      case 21: m.LoadRewardAd(false); break;
      // Once a round the network's thread catches up with the answers already due, however busy
      // the machine is: a starved thread would otherwise leave no show to watch. The rest of the
      // round it answers whenever it runs.
      case 22: SimulatedNetwork::worker().DeliverAll(); break;
      default: break;
    }
    Frames(1);
  }
  stop = true;
  subscriber.join();
  Frames(10);
  // The network outlives the test: its thread ends idle, posting nothing while the process exits.
  SimulatedNetwork::worker().DeliverAll();

  EXPECT_EQ(offMain.load(), 0);
  // Each rewarded advert watched to its end grants one reward, though the network reports two.
  const int watched = watchedRewarded();
  EXPECT_GT(watched, 0);
  EXPECT_LE(rewards.load(), watched);
  EXPECT_GT(SimulatedNetwork::RequestCount(std::nullopt), 10u);
}

}  // namespace
