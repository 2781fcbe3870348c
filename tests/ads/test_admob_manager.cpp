// The advert manager in a launched game: set-up from the scene's values and the stored keys,
// tester mode, the events it raises for each format and their order, the reward reported once,
// the first-load analytics, the advert-removal switch at start, the wait screen's time-out, and a
// manager that is disabled or has no platform record.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "AdsFixture.h"
#include "content/Launch.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Screen.h"
#include "engine/Worker.h"
#include "engine/persist/Preferences.h"
#include "engine/persist/TempDirectory.h"
#include "sdk/native/NativePlugin.h"

namespace {

using adstest::AdsFixture;
using sdk::ads::AdFormat;
using sdk::ads::SimulatedNetwork;
using tg::AdMob_Manager;

// Runs the advert manager in a launched game against a simulated network and checks what comes
// out: events, network requests, log lines, analytics and stored preferences. Launch takes a
// set-up function whose stored keys, network settings or platform are in place before the manager
// reads them, then returns the manager. Tests then move time on with UntilInitialised, Seconds and
// Frames, and play the user's part with Close and Watch. RecordEvents must be called before the
// step whose events are wanted, and Take hands them over. The manager's events are static, so
// handlers belong to the process rather than to one launch.
class AdMobManager : public AdsFixture {
 protected:
  // Records every event the game can hear, in the order it hears them.
  void RecordEvents() {
    // Passing this as the second argument tags the handler with the fixture as its owner, so it
    // can be removed by owner without keeping an id.
    auto on = [this](tg::AdEvent<>& e, const char* name) { e.Subscribe([this, name] { events.push_back(name); }, this); };
    // The code is appended straight to the name, which is why the failure names below end in a
    // space: "IntFailedToLoad " and code 3 give "IntFailedToLoad 3".
    auto onLoadError = [this](tg::AdEvent<const tg::LoadAdError&>& e, const char* name) {
      e.Subscribe([this, name](const tg::LoadAdError& error) { events.push_back(name + std::to_string(error.code)); }, this);
    };
    auto onError = [this](tg::AdEvent<const tg::AdError&>& e, const char* name) {
      e.Subscribe([this, name](const tg::AdError& error) { events.push_back(name + std::to_string(error.code)); }, this);
    };
    // Builds one string from name, type and amount, so a reward of 1 coins is recorded as
    // "RewardRewarded coins 1". The cast drops any fraction of the amount.
    auto onReward = [this](tg::AdEvent<const tg::Reward&>& e, const char* name) {
      e.Subscribe(
          [this, name](const tg::Reward& r) { events.push_back(name + (" " + r.type + " ") + std::to_string(int(r.amount))); },
          this);
    };
    on(AdMob_Manager::OnAdMobReady, "AdMobReady");
    on(AdMob_Manager::OnInterstitialAdReady, "IntReady");
    on(AdMob_Manager::OnInterstitialAdShown, "IntShown");
    on(AdMob_Manager::OnInterstitialAdClosed, "IntClosed");
    onLoadError(AdMob_Manager::OnInterstitialAdFailedToLoad, "IntFailedToLoad ");
    on(AdMob_Manager::OnBannerAdReady, "BannerReady");
    on(AdMob_Manager::OnBannerAdShown, "BannerShown");
    on(AdMob_Manager::OnBannerAdClosed, "BannerClosed");
    onLoadError(AdMob_Manager::OnBannerAdFailedToLoad, "BannerFailedToLoad ");
    on(AdMob_Manager::OnRewardAdReady, "RewardReady");
    on(AdMob_Manager::OnRewardAdShown, "RewardShown");
    onReward(AdMob_Manager::OnRewardAdRewarded, "RewardRewarded");
    on(AdMob_Manager::OnRewardAdClosed, "RewardClosed");
    onError(AdMob_Manager::OnRewardAdFailedToShow, "RewardFailedToShow ");
    onLoadError(AdMob_Manager::OnRewardAdFailedToLoad, "RewardFailedToLoad ");
    on(AdMob_Manager::OnRewardedInterstitialAdReady, "RwIntReady");
    on(AdMob_Manager::OnRewardedInterstitialAdShown, "RwIntShown");
    onReward(AdMob_Manager::OnRewardedInterstitialAdRewarded, "RwIntRewarded");
    on(AdMob_Manager::OnRewardedInterstitialAdClosed, "RwIntClosed");
    onError(AdMob_Manager::OnRewardedInterstitialAdFailedToShow, "RwIntFailedToShow ");
    onLoadError(AdMob_Manager::OnRewardedInterstitialAdFailedToLoad, "RwIntFailedToLoad ");
  }
  // Returns the recorded events and leaves the list empty, so each check covers only what was
  // raised since the previous Take.
  std::vector<std::string> Take() { return std::exchange(events, {}); }
  std::vector<std::string> events;
};

TEST_F(AdMobManager, SetUpFromTheSceneAndTheStoredKeys) {
  // Only a stored 1 counts as true.
  for (int stored : {0, 1, 2}) {
    SCOPED_TRACE(stored);
    AdMob_Manager& m = Launch([stored] {
      engine::Preferences::SetInt("personalisation_granted", stored);
      engine::Preferences::SetInt("mature_user", stored);
    });
    EXPECT_EQ(m.IsPersonalisationGranted(), stored == 1);
    EXPECT_EQ(m.IsMatureUser(), stored == 1);
    EXPECT_FALSE(m.AreAdsRemoved());
    EXPECT_EQ(m.totalIntSlots(), 1);
    EXPECT_EQ(m.totalBannerSlots(), 1);
    EXPECT_EQ(m.totalRewardSlots(), 1);
    EXPECT_EQ(m.totalRewardedIntSlots(), 1);
    // The braces make a list with one element of value 2, not two elements: a single reward slot
    // that has two floors.
    EXPECT_EQ(m.totalRewardFloors(), std::vector<int>{2});
    EXPECT_EQ(m.preloadBannerType(), std::vector<tg::BannerSizeType>{tg::BannerSizeType::SMARTBANNER});
    EXPECT_FALSE(m.debugLogging);
  }
}

TEST_F(AdMobManager, ATesterStartsWithDebugLoggingAndTestAdverts) {
  AdMob_Manager& m = Launch([] { engine::Preferences::SetInt("admob_tester", 1); });
  EXPECT_TRUE(Logged("AdMob tester detected, initializing as tester!"));
  EXPECT_TRUE(m.debugLogging);
  EXPECT_TRUE(m.enableTestMode);
  UntilInitialised();
  Frames(1);
  EXPECT_TRUE(Logged("AdMob Debug - App ID: ca-app-pub-7310462908541873~4102758821"));
  EXPECT_TRUE(Logged("AdMob Debug - Child Directed Treatment: False"));
  EXPECT_TRUE(Logged("AdMob Debug - Waited 0 frames until AdMob was ready!"));
  // Must stop the test when it fails, because front() on an empty list is undefined.
  ASSERT_FALSE(SimulatedNetwork::Requests().empty());
  EXPECT_EQ(SimulatedNetwork::Requests().front().configuration.testDeviceIds,
            (std::vector<std::string>{"SIMULATOR", "TRUCKGAME-DEV-PHONE-01"}));
}

TEST_F(AdMobManager, AnUnreadableDensityFallsBackTo160) {
  AdMob_Manager& m = Launch([] {
    sdk::NativeRuntime::Reset();  // no plug-in: the bridge's fallback, the engine's density
    engine::Screen::SetDpi(0);
  });
  EXPECT_TRUE(Logged("DPI checks failed! Falling back to default!"));
  EXPECT_FLOAT_EQ(m.scrDPI(), 160);
  // 160 dots per inch is Android's baseline density, where one pixel is one dp, so 160 pixels must
  // come back as 160.
  EXPECT_FLOAT_EQ(m.PxToDp(160), 160);
}

TEST_F(AdMobManager, TheAdInspectorOpensOnlyOnceInitialised) {
  AdMob_Manager& m = Launch([] {
    auto settings = adstest::SteadyNetwork();
    settings.inspectorError = sdk::ads::AdError{7, "inspector unavailable"};
    SimulatedNetwork::Configure(settings);
  });
  // Too early: the call must neither open the inspector nor turn the player into a tester. HasKey
  // is used below because it tells a key that was never written from a stored 0.
  m.OpenAdInspector();
  Frames(2);
  EXPECT_EQ(SimulatedNetwork::InspectorOpens(), 0);
  EXPECT_FALSE(engine::Preferences::HasKey("admob_tester"));
  EXPECT_FALSE(m.debugLogging);
  UntilInitialised();
  // The second entry point, called once initialisation is over, reaches the same inspector. The
  // opening is counted and tester mode is stored and switched on even though the network answers
  // with an error.
  m.ShowMediationTestSuite();
  Seconds(0.5);
  EXPECT_EQ(SimulatedNetwork::InspectorOpens(), 1);
  EXPECT_EQ(engine::Preferences::GetInt("admob_tester"), 1);
  EXPECT_TRUE(m.debugLogging);
  EXPECT_TRUE(m.enableTestMode);
  EXPECT_TRUE(Logged("Failed to open ad inspector! (inspector unavailable)"));
}

// The events of every format through load, show and close, in the order the game hears them.
TEST_F(AdMobManager, EveryFormatRaisesItsEventsInTheOrderTheNetworkReported) {
  AdMob_Manager& m = Launch();
  RecordEvents();
  UntilInitialised();
  // No advert is ready yet at this point. The loads need network time, which the next wait gives
  // them.
  EXPECT_EQ(Take(), std::vector<std::string>{"AdMobReady"});
  Seconds(1.2);
  EXPECT_EQ(Take(), (std::vector<std::string>{"RewardReady", "RwIntReady", "BannerReady", "IntReady"}));

  m.ShowInterstitialAd(false, 0);
  Seconds(0.4);
  ASSERT_TRUE(SimulatedNetwork::Close());
  Frames(3);
  m.ShowRewardAd(0);
  Seconds(0.4);
  ASSERT_TRUE(SimulatedNetwork::Watch());
  Frames(3);
  m.ShowRewardedInterstitialAd(0);
  Seconds(0.4);
  ASSERT_TRUE(SimulatedNetwork::Watch());
  Frames(3);
  // This is the size the scene preloads, so the expected list holds BannerShown without a second
  // BannerReady.
  m.LoadBannerAd(tg::AdSize::SmartBanner(), tg::AdPosition::Top, true, 0);
  Frames(3);
  EXPECT_EQ(Take(), (std::vector<std::string>{"IntShown", "IntClosed", "RewardShown", "RewardRewarded coins 1",
                                              "RewardClosed", "RwIntShown", "RwIntRewarded coins 1", "RwIntClosed",
                                              "BannerShown"}));

  // Failures: a load without fill (code 3) and a show the network cannot present.
  SimulatedNetwork::SetFill(AdFormat::Interstitial, false);
  // Drops whatever the slot holds or is loading, so that the load below has to ask the network
  // again and meets the missing fill.
  m.DestroyInterstitialAd(0);
  Frames(2);
  m.LoadInterstitialAd(false, true, 0);
  // Armed before the wait but used up only by the show after it, since no other rewarded
  // interstitial is shown in between.
  SimulatedNetwork::FailNextShow(AdFormat::RewardedInterstitial);
  Seconds(6.2);  // the rewarded interstitial reloads 5 s after its close
  m.ShowRewardedInterstitialAd(0);
  Seconds(0.4);
  std::vector<std::string> got = Take();
  // Protects got[0] and back(). The long wait also lets other formats reload and raise events, so
  // only the first entry, the last entry and the presence of RwIntReady are checked instead of the
  // whole list.
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], "IntFailedToLoad 3");
  EXPECT_NE(std::find(got.begin(), got.end(), "RwIntReady"), got.end());
  EXPECT_EQ(got.back(), "RwIntFailedToShow 21");
  // A rewarded interstitial that fails to show is reported under the reward_ad_show_failed label,
  // once, with the same code 21 the event carried.
  EXPECT_EQ(Analytics("\"reward_ad_show_failed\",\"params\":{\"error\":21}").size(), 1u);
}

// A network that reports the reward of one showing twice grants it once; the reward comes
// before the close, each its own main-thread step.
TEST_F(AdMobManager, ARewardReportedTwiceReachesTheGameOnceAndBeforeTheClose) {
  AdMob_Manager& m = Launch([] {
    auto settings = adstest::SteadyNetwork();
    settings.defaults.rewardTwice = true;
    settings.defaults.reward = {"cash", 1000};
    SimulatedNetwork::Configure(settings);
  });
  std::vector<std::string> seen;
  // The handlers hold a reference to the local list while the events are static, so both events
  // are cleared at the end, before the list goes out of scope.
  AdMob_Manager::OnRewardAdRewarded.Subscribe([&](const tg::Reward& r) {
    seen.push_back("reward " + r.type + " " + std::to_string(int(r.amount)));
  });
  AdMob_Manager::OnRewardAdClosed.Subscribe([&] { seen.push_back("closed"); });
  UntilInitialised();
  Seconds(1.2);
  // Two showings prove that the once-only guard starts afresh for each advert. A guard that was
  // never reset would pass the first round and lose the second reward.
  for (int showing = 0; showing < 2; ++showing) {
    m.ShowRewardAd(0);
    Seconds(0.4);
    ASSERT_TRUE(SimulatedNetwork::Watch());
    Frames(3);
    Seconds(6.5);  // the next advert loads 5 s after the close
  }
  EXPECT_GE(SimulatedNetwork::Shows().size(), 2u);
  EXPECT_EQ(seen, (std::vector<std::string>{"reward cash 1000", "closed", "reward cash 1000", "closed"}));
  AdMob_Manager::OnRewardAdRewarded.Clear();
  AdMob_Manager::OnRewardAdClosed.Clear();
}

TEST_F(AdMobManager, TheFirstLoadOfEachFormatIsReportedOncePerRun) {
  AdMob_Manager& m = Launch();
  UntilInitialised();
  Seconds(1.2);
  m.ShowInterstitialAd(false, 0);
  Seconds(0.4);
  ASSERT_TRUE(SimulatedNetwork::Close());
  Seconds(1.5);
  EXPECT_TRUE(m.intIsReady()[0]);
  // Two requests show that a second interstitial load really took place, so finding first_int_load
  // only once below means the repeat was held back.
  EXPECT_EQ(SimulatedNetwork::RequestCount(AdFormat::Interstitial), 2u);
  for (const char* label : {"first_int_load", "first_ban_load", "first_rw_load", "first_rwint_load", "init_partial",
                            "init_full"})
    EXPECT_EQ(Analytics(std::string("\"") + label + "\"").size(), 1u) << label;
}

TEST_F(AdMobManager, AdvertsRemovedBeforeTheStartLoadNoBannerOrInterstitial) {
  AdMob_Manager& m = Launch([] { engine::Preferences::SetInt("admob_ads_removed", 1); });
  EXPECT_TRUE(m.AreAdsRemoved());
  UntilInitialised();
  // Explicit calls after initialisation must be refused as well, not just the automatic loads. The
  // wait below leaves time for a request from either source to appear.
  m.LoadInterstitialAd(true, false);
  m.LoadBannerAd(tg::AdSize::Banner(), tg::AdPosition::Bottom, true, 0);
  m.HideBannerAd(true);  // hiding works whatever the switch says
  EXPECT_EQ(m.bannerOverlayDepth(), 1);
  Seconds(1.5);
  EXPECT_EQ(SimulatedNetwork::RequestCount(AdFormat::Interstitial), 0u);
  EXPECT_EQ(SimulatedNetwork::RequestCount(AdFormat::Banner), 0u);
  // The removal switch covers banners and interstitials only; both rewarded formats still load.
  EXPECT_EQ(SimulatedNetwork::RequestCount(AdFormat::Rewarded), 1u);
  EXPECT_EQ(SimulatedNetwork::RequestCount(AdFormat::RewardedInterstitial), 1u);
  m.SetAdsRemoved(false);
  EXPECT_EQ(engine::Preferences::GetInt("admob_ads_removed"), 0);
}

// An interstitial that never opens must not leave the game behind the wait screen: after 3 s
// the slot is cancelled, the wait screen comes down and the banner comes back.
TEST_F(AdMobManager, TheWaitScreenComesDownWhenTheInterstitialNeverCloses) {
  AdMob_Manager& m = Launch();
  UntilInitialised();
  Seconds(1.2);
  m.LoadBannerAd(tg::AdSize::SmartBanner(), tg::AdPosition::Top, true, 0);
  Frames(3);
  // The failed show does not bring the wait screen down by itself: it is still up almost four
  // seconds later, so the time-out is what ends it.
  SimulatedNetwork::FailNextShow(AdFormat::Interstitial);
  // The screens of the scene listen to the event too.
  const std::size_t screens = AdMob_Manager::OnInterstitialAdClosed.Count();
  m.ShowInterstitialAd(true, 0);
  Frames(2);
  ASSERT_TRUE(m.isIntLoadingScreenActive());
  EXPECT_TRUE(m.interstitialWaitScreen->activeSelf());
  EXPECT_FALSE(m.activeBannerWantedVisible());
  // The three seconds count from about one second after the request: the screen is still up at
  // roughly 3.9 s and gone by roughly 4.1 s.
  Seconds(1 + 2.9);
  EXPECT_TRUE(m.isIntLoadingScreenActive());
  Seconds(0.2);
  EXPECT_FALSE(m.isIntLoadingScreenActive());
  EXPECT_FALSE(m.interstitialWaitScreen->activeSelf());
  EXPECT_FALSE(m.intWantedVisible()[0]);
  EXPECT_TRUE(m.activeBannerWantedVisible());
  // The hide made for the wait screen has been matched by one show. A depth left above 0 would
  // mean a hide still outstanding.
  EXPECT_EQ(m.bannerOverlayDepth(), 0);
  EXPECT_EQ(AdMob_Manager::OnInterstitialAdClosed.Count(), screens);  // the take-down left no subscriber
}

// Without a platform record the manager has no slots: every operation is refused quietly.
TEST_F(AdMobManager, AnUnknownPlatformGivesNoSlotsAndNoFault) {
  AdMob_Manager& m = Launch([] { AdMob_Manager::runtimePlatform = tg::RuntimePlatform::Other; });
  EXPECT_TRUE(Logged("Unknown runtime platform! We don't know which admob ids to use!"));
  EXPECT_EQ(m.totalIntSlots() + m.totalBannerSlots() + m.totalRewardSlots() + m.totalRewardedIntSlots(), 0);
  UntilInitialised();
  // Id 0 is the first slot on a known platform, but with no slots at all even 0 is out of range,
  // which gives the log line checked at the end.
  m.LoadInterstitialAd(true, true, 0);
  m.ShowInterstitialAd(true, 0);
  m.ShowRewardAd(0);
  m.ShowRewardedInterstitialAd(0);
  m.LoadBannerAd(tg::AdSize::SmartBanner(), tg::AdPosition::Top, true, 0);
  m.ShowBannerAd(false);
  m.HideBannerAd(true);
  m.DestroyBannerAd(true);
  m.DestroyRewardAd();
  Seconds(2);
  // Passing nullopt counts the requests of all formats together.
  EXPECT_EQ(SimulatedNetwork::RequestCount(std::nullopt), 0u);
  EXPECT_FLOAT_EQ(m.GetPixelToPointFactor(), 1);
  EXPECT_TRUE(Logged("0 is an invalid interstitial ref id"));
}

// A manager switched off in the editor never starts the network and never raises an event.
TEST(AdMobManagerDisabled, NeverInitialisesNorRequestsNorRaises) {
  engine::persist::TempDirectory data{"truckgame-ads-off"};
  engine::DeviceLog().Clear();
  auto engine = content::Launch(data.path());
  int raised = 0;
  AdMob_Manager::OnAdMobReady.Subscribe([&] { ++raised; });
  AdMob_Manager::OnInitializationComplete.Subscribe([&](const tg::InitializationStatus&) { ++raised; });
  engine::GameObject* object = engine->CreateGameObject("AdMob_Manager");
  // The object stays inactive until its fields are set, so the manager already finds enableAdMob
  // false when it is activated.
  object->SetActive(false);
  auto* m = object->AddComponent<AdMob_Manager>();
  m->enableAdMob = false;
  // Ad units are filled in so that the lack of requests comes from the switch and not from missing
  // ids.
  m->platformAdData.AndroidAdData.interstitialFloorData = {{{"unit-a", "unit-b"}}};
  object->SetActive(true);
  for (int i = 0; i < 300; ++i) {
    // Hands over anything the workers have waiting before each frame, so an initialisation started
    // by mistake would be seen within the 300 frames, five seconds of game time.
    engine::Worker::DeliverAllWorkers();
    engine->RunFrame(1.0 / 60);
    // The calls come in mid-run, which leaves 199 more frames for a late request or event to show
    // up.
    if (i == 100) {
      m->LoadInterstitialAd(true, false, 0);
      m->ShowInterstitialAd(false, 0);
      m->LoadRewardAd(true);
      m->LoadBannerAd(tg::AdSize::Banner(), tg::AdPosition::Top, true, 0);
    }
  }
  EXPECT_TRUE(engine::DeviceLog().Contains("AdMob is not enabled, no adverts will be triggered!"));
  EXPECT_EQ(SimulatedNetwork::InitializeCalls(), 0);
  EXPECT_EQ(SimulatedNetwork::RequestCount(std::nullopt), 0u);
  EXPECT_FALSE(m->isAdMobInitialized());
  EXPECT_EQ(raised, 0);
  // The manager belongs to the engine's object, so the checks that read it come before this. The
  // statics are reset afterwards because the handlers above refer to the local counter.
  engine.reset();
  AdMob_Manager::ResetStatics();
}

}  // namespace
