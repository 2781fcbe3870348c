// The simulated advertising network under races: loads, shows, watches, closes and destroys from
// several threads while the network's free-running worker raises events, handlers call back into
// the network from the worker thread, and another thread subscribes and unsubscribes while
// events fire.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/Worker.h"
#include "sdk/ads/MobileAds.h"
#include "sdk/ads/SimulatedNetwork.h"

namespace {

using namespace sdk::ads;

// Four client threads create and use adverts of four formats, a fifth thread subscribes and
// unsubscribes on one shared banner, and the test's own thread advances the simulated clock,
// watching and closing what is on screen. Event handlers run while the clients are still working
// and add to one shared Counts object. Once the threads are joined, the test keeps stepping the
// clock until nothing is pending or on screen, then compares the totals with each other and with
// the network's own request count.
struct Counts {
  std::atomic<int> loads{0};
  std::atomic<int> answers{0};  // loaded or failed to load
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  std::atomic<int> rewards{0};
  std::atomic<int> showFailures{0};
  std::mutex keptMutex;
  // Keeps each loaded advert alive after the load callback returns, when the callback's own
  // pointer is gone. A vector is not atomic like the counters, so pushes happen under keptMutex.
  std::vector<std::shared_ptr<RewardedInterstitialAd>> kept;  // loaded on the worker thread
};

AdRequest Request() { return AdRequest::Builder().AddExtra("npa", "1").Build(); }

// Works for ad types that share these four event names. Loaded and failed both count as one
// answer, so a load that is answered once adds one whichever way it ends.
template <class Ad>
void Count(Ad& ad, Counts& c) {
  ad.OnAdLoaded += [&c] { c.answers++; };
  ad.OnAdFailedToLoad += [&c](const LoadAdError&) { c.answers++; };
  ad.OnAdOpening += [&c] { c.opened++; };
  ad.OnAdClosed += [&c] { c.closed++; };
}

// Adding the id to the round puts the clients on different formats at the same time: in round 0,
// clients 0 to 3 take cases 0 to 3. Over 80 rounds each client runs each case 20 times.
void Client(int id, int rounds, Counts& c) {
  // shared_ptr<void> still destroys the real type, so one list can hold interstitials, rewarded
  // adverts and banners.
  std::vector<std::shared_ptr<void>> keep;
  for (int i = 0; i < rounds; ++i) {
    std::string unit = "unit-" + std::to_string(id) + "-" + std::to_string(i % 5);
    switch ((i + id) % 4) {
      case 0: {
        auto ad = std::make_shared<InterstitialAd>(unit);
        Count(*ad, c);
        // Reloads once from the worker thread when it closes, as a manager's follow-up might.
        std::weak_ptr<InterstitialAd> weak = ad;
        // The handler lives inside the advert, so a shared_ptr here would form a cycle and the
        // advert would never be freed. If it has already been dropped, lock() gives null and
        // nothing happens.
        ad->OnAdLoaded += [weak] {
          if (auto self = weak.lock()) self->Show();
        };
        // Stops an endless load, show, close loop: exchange returns the old value, so the first
        // close sees false and reloads, and later ones see true and do nothing. It is shared so
        // that copies of the handler use the same flag.
        auto reloaded = std::make_shared<std::atomic<bool>>(false);
        ad->OnAdClosed += [weak, reloaded, &c] {
          if (auto self = weak.lock(); self && !reloaded->exchange(true)) {
            c.loads++;
            self->LoadAd(Request());
          }
        };
        c.loads++;
        ad->LoadAd(Request());
        ad->Show();  // too early: not loaded yet
        if (i % 7 == 0) ad->Destroy();
        keep.push_back(ad);
        break;
      }
      case 1: {
        auto ad = std::make_shared<RewardedAd>(unit);
        Count(*ad, c);
        ad->OnUserEarnedReward += [&c](const Reward&) { c.rewards++; };
        ad->OnAdFailedToShow += [&c](const AdError&) { c.showFailures++; };
        std::weak_ptr<RewardedAd> weak = ad;
        // Shows from the worker thread as soon as it loads.
        ad->OnAdLoaded += [weak] {
          if (auto self = weak.lock()) self->Show();
        };
        c.loads++;
        ad->LoadAd(Request());
        if (i % 3 == 0) keep.push_back(ad);  // the others are dropped with their answer pending
        break;
      }
      case 2: {
        c.loads++;
        // The advert reaches the client only through this callback, with a null pointer when the
        // load failed. The answer is counted before the null check so that failures are included.
        RewardedInterstitialAd::Load(unit, Request(),
                                     [&c](std::shared_ptr<RewardedInterstitialAd> ad, std::optional<LoadAdError>) {
                                       c.answers++;
                                       if (!ad) return;
                                       ad->OnAdDidPresentFullScreenContent += [&c] { c.opened++; };
                                       ad->OnAdDidDismissFullScreenContent += [&c] { c.closed++; };
                                       ad->Show([&c](const Reward&) { c.rewards++; });
                                       // Taken after Show, so no call into the network runs while
                                       // this mutex is held.
                                       std::lock_guard lock(c.keptMutex);
                                       c.kept.push_back(std::move(ad));
                                     });
        break;
      }
      case 3: {
        // In this case the parity of i is fixed for each client: clients 0 and 2 get odd rounds,
        // so they use smart banners and destroy them below, while clients 1 and 3 get even rounds
        // and leave theirs to be dropped.
        auto banner = std::make_shared<BannerView>(unit, i % 2 ? AdSize::SmartBanner() : AdSize::Banner(),
                                                   AdPosition::Bottom);
        banner->OnAdLoaded += [&c] { c.answers++; };
        banner->OnAdFailedToLoad += [&c](const LoadAdError&) { c.answers++; };
        c.loads++;
        banner->LoadAd(Request());
        banner->Hide();
        banner->SetPosition(i, i);
        banner->Show();
        (void)banner->GetWidthInPixels();
        if (i % 2) banner->Destroy();
        keep.push_back(banner);
        break;
      }
    }
    // Settings that belong to no single advert change while loads are running. Rounds 10, 30, 50
    // and 70 set Behavioral; 0, 20, 40 and 60 set NonBehavioral.
    if (i % 10 == 0) {
      mediation::Chartboost::AddDataUseConsent(i % 20 ? mediation::DataUseConsent::Behavioral
                                                      : mediation::DataUseConsent::NonBehavioral);
      MobileAds::SetRequestConfiguration({{"SIMULATOR"}, TagForChildDirectedTreatment::False});
    }
    // The thirteenth entry pushes out the oldest, so an advert can lose its last client reference
    // while its events are still being raised.
    if (keep.size() > 12) keep.erase(keep.begin());
  }
}

TEST(AdsNetworkThreads, RacingLoadsShowsAndClosesStayConsistent) {
  engine::Worker::SetDefaultMode(engine::Worker::Mode::Free);
  SimulatedNetwork::Reset();
  std::string error;
  auto settings = NetworkSettings::Parse(R"({"initDelay": 0, "showDelay": 0.01,
      "units": {"default": {"fill": 0.7, "errorRate": 0.1, "delay": 0, "jitter": 0.05, "showFailRate": 0.1}}})",
                                         error);
  ASSERT_TRUE(settings) << error;
  SimulatedNetwork::Configure(*settings);

  Counts c;
  // A banner whose events fire while another thread subscribes and unsubscribes on it.
  BannerView hot("hot", AdSize::Banner(), AdPosition::Top);
  std::atomic<int> hotEvents{0};
  hot.OnAdOpening += [&] { hotEvents++; };
  // This load is not counted in c.loads; it is the extra one in the RequestCount check at the end.
  hot.LoadAd(Request());

  constexpr int kClients = 4;
  constexpr int kRounds = 80;
  // Four clients plus the subscribing thread, so 5. Each takes one off when it finishes, and the
  // frame loop stops at 0.
  std::atomic<int> running{kClients + 1};
  std::vector<std::thread> threads;
  for (int id = 0; id < kClients; ++id)
    threads.emplace_back([&, id] {
      Client(id, kRounds, c);
      running--;
    });
  threads.emplace_back([&] {
    for (int i = 0; i < 1000; ++i) {
      auto a = hot.OnAdOpening += [&] { hotEvents++; };
      auto b = hot.OnAdClosed += [&] { hotEvents++; };
      // The opening handler goes in the same pass, but the closing one goes only in odd passes, so
      // 500 of the 1000 stay and the handler list keeps growing while events fire.
      hot.OnAdOpening -= a;
      if (i % 2) hot.OnAdClosed -= b;
    }
    running--;
  });
  std::atomic<int> initialised{0};
  MobileAds::Initialize([&](const InitializationStatus& s) {
    for (const auto& [name, status] : s.GetAdapterStatusMap()) (void)status.InitializationState();
    initialised++;
  });

  // The main thread: frames of the network's clock, a person watching and closing adverts.
  double now = 0;
  // The cap bounds the loop at 2000 simulated seconds, at 0.01 a frame.
  for (long frame = 0; frame < 200000 && running.load() > 0; ++frame) {
    now += 0.01;
    SimulatedNetwork::Tick(now);
    if (frame % 3 == 0) SimulatedNetwork::Watch();
    // The differing intervals mix the outcomes: frame 5 closes without watching in that frame,
    // while frame 15 watches first and then closes.
    if (frame % 5 == 0) SimulatedNetwork::Close();
    // Frames 4, 12, 20 hide the banner and frames 0, 8, 16 show it, which keeps raising its events
    // against the subscribing thread.
    if (frame % 4 == 0) frame % 8 ? hot.Hide() : hot.Show();
    if (frame % 50 == 0) (void)SimulatedNetwork::Banners().size();
    std::this_thread::yield();
  }
  for (auto& t : threads) t.join();
  // Everything still due is answered and every advert left on screen is ended.
  for (int i = 0; i < 100 && SimulatedNetwork::PendingAnswers() + (SimulatedNetwork::OnScreen() ? 1 : 0) > 0; ++i) {
    now += 1;
    // Closing can make a handler load again and a load can show another advert, so one pass may
    // not be enough; the outer loop allows up to 100.
    while (SimulatedNetwork::Close()) {
    }
    SimulatedNetwork::Tick(now);
    SimulatedNetwork::worker().DeliverAll();
  }
  EXPECT_EQ(SimulatedNetwork::PendingAnswers(), 0u);
  EXPECT_EQ(SimulatedNetwork::OnScreen(), std::nullopt);
  EXPECT_EQ(initialised.load(), 1);
  EXPECT_EQ(SimulatedNetwork::RequestCount(std::nullopt), static_cast<std::size_t>(c.loads.load()) + 1);
  // Not an equality, because an advert that was destroyed or dropped with its load pending need
  // not report an answer.
  EXPECT_LE(c.answers.load(), c.loads.load());
  EXPECT_GT(c.opened.load(), 0);
  EXPECT_LE(c.closed.load(), c.opened.load());
  EXPECT_LE(c.rewards.load(), c.opened.load());
  EXPECT_GT(hotEvents.load(), 0);
  SimulatedNetwork::Reset();
}

}  // namespace
