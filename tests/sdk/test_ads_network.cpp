// The simulated advertising network: its settings, the seeded fill decisions, the full-screen
// and banner state machines, the adapters' states and the request log. Answers are handed over
// by explicit ticks of the network's clock and delivered from its gated worker thread.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/Log.h"
#include "engine/Screen.h"
#include "engine/Worker.h"
#include "sdk/ads/MobileAds.h"
#include "sdk/ads/SimulatedNetwork.h"

namespace {

using namespace sdk::ads;

// A test moves the clock with At, which makes due answers available and then lets the worker
// thread raise them. The listeners write what they hear into `events`, so that the kind and order
// of callbacks can be compared as one list of strings.
class AdsNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    // A gated worker holds its callbacks until DeliverAll, so nothing is raised behind the test's
    // back.
    engine::Worker::SetDefaultMode(engine::Worker::Mode::Gated);
    engine::Screen::Reset();
    SimulatedNetwork::Reset();
    // Most tests count on these times: a load is answered 1 second after the call, a shown advert
    // opens after 0.25, and initialisation ends after 0.5.
    Use(R"({"initDelay": 0.5, "showDelay": 0.25, "units": {"default": {"delay": 1}}})");
  }
  void TearDown() override { SimulatedNetwork::Reset(); }

  // Replaces the settings in force; keys left out of the JSON fall back to the parser's defaults,
  // not to what SetUp configured. On a parse error the ASSERT leaves this helper alone, and the
  // test goes on with the failure recorded.
  static void Use(const std::string& json) {
    std::string error;
    std::optional<NetworkSettings> settings = NetworkSettings::Parse(json, error);
    ASSERT_TRUE(settings) << error;
    SimulatedNetwork::Configure(*settings);
  }
  /// Moves the clock to `now`, hands over what is due and lets the worker raise it.
  std::size_t At(double now) {
    // Tick only hands over what is due by `now`; the callbacks run in the delivery that follows.
    // Calling At again with the same time therefore still raises what was queued in between.
    SimulatedNetwork::Tick(now);
    return SimulatedNetwork::worker().DeliverAll();
  }

  std::vector<std::string> events;  // written on the worker thread, read after delivery
  std::thread::id raisedOn;
  void Note(const std::string& what) {
    events.push_back(what);
    raisedOn = std::this_thread::get_id();
  }
  // A template because interstitials, rewarded adverts and banner views share these four events
  // but are separate types.
  template <class Ad>
  void Listen(Ad& ad) {
    ad.OnAdLoaded += [this] { Note("loaded"); };
    ad.OnAdFailedToLoad += [this](const LoadAdError& e) { Note("failed " + std::to_string(e.GetCode())); };
    ad.OnAdOpening += [this] { Note("opening"); };
    ad.OnAdClosed += [this] { Note("closed"); };
  }
  // Adds the reward and the failed show to the common events. An interstitial heard through Listen
  // alone leaves no trace of a failed show in `events`.
  void ListenRewarded(RewardedAd& ad) {
    Listen(ad);
    ad.OnUserEarnedReward += [this](const Reward& r) { Note("reward " + r.type + " " + std::to_string(int(r.amount))); };
    ad.OnAdFailedToShow += [this](const AdError& e) { Note("show failed " + std::to_string(e.GetCode())); };
  }
};

using Strings = std::vector<std::string>;

// ---- settings ----

TEST_F(AdsNetwork, SettingsLayerUnitOverFormatOverDefault) {
  std::string error;
  auto s = NetworkSettings::Parse(R"({
      "formats": {"banner": {"fill": 0.5, "delay": 0.2}},
      "units": {"default": {"fill": 0.9, "errorRate": 0.1, "delay": 2, "rewardType": "gems"},
                "unit-b": {"delay": 0.1, "rewardTwice": true}}})",
                                  error);
  ASSERT_TRUE(s) << error;
  // This unit has no entry and its format has none either, so all values come from "default".
  UnitSettings plain = s->ForUnit(AdFormat::Interstitial, "other");
  EXPECT_DOUBLE_EQ(plain.fillRate, 0.9);
  EXPECT_DOUBLE_EQ(plain.loadDelay, 2);
  EXPECT_EQ(plain.reward.type, "gems");
  // All three layers meet here. The fill of 0.5 is the format's, over the default 0.9; the error
  // rate of 0.1 is found in the default alone; the delay of 0.1 is the unit's, over 0.2 and 2.
  UnitSettings banner = s->ForUnit(AdFormat::Banner, "unit-b");
  EXPECT_DOUBLE_EQ(banner.fillRate, 0.5);
  EXPECT_DOUBLE_EQ(banner.errorRate, 0.1);
  EXPECT_DOUBLE_EQ(banner.loadDelay, 0.1);
  EXPECT_TRUE(banner.rewardTwice);
  // Without adapters named, the four mediation networks are ready at once.
  ASSERT_EQ(s->adapters.size(), 4u);
  EXPECT_EQ(s->adapters[1].name, "Chartboost");
}

// The cases cover wrong types, values out of range, unknown names, missing names and duplicates.
// For nested settings the reason carries the dotted path, so that the writer of the file can find
// the entry.
TEST_F(AdsNetwork, BadSettingsAreRejectedWithTheReason) {
  struct Case {
    const char* json;
    const char* reason;
  } cases[] = {
      {"[1]", "not a JSON object"},
      {"{\"units\": {\"default\": {\"fill\": 1.5}}}", "\"units.default.fill\" must be a number from 0 to 1"},
      {"{\"units\": {\"x\": {\"fil\": 1}}}", "unknown setting \"units.x.fil\""},
      {"{\"units\": {\"x\": {\"delay\": -1}}}", "\"units.x.delay\" must be a number"},
      {"{\"units\": {\"x\": {\"errorCode\": 2.5}}}", "\"units.x.errorCode\" must be an integer"},
      {"{\"formats\": {\"video\": {}}}", "unknown format \"video\""},
      {"{\"adapters\": [{\"ready\": \"now\"}]}", "every adapter needs a \"name\""},
      {"{\"adapters\": [{\"name\": \"A\", \"ready\": \"soon\"}]}", "\"ready\" must be"},
      {"{\"adapters\": [{\"name\": \"A\"}, {\"name\": \"A\"}]}", "listed twice"},
      {"{\"inspectorError\": {\"code\": 1}}", "\"inspectorError\" must be"},
      {"{\"initDelay\": \"1\"}", "\"initDelay\" must be a number"},
      {"{\"colour\": 1}", "unknown setting \"colour\""},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(NetworkSettings::Parse(c.json, error)) << c.json;
    // Looks for a part of the message, so wording around the reason may change without breaking
    // the test.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.json << " gave: " << error;
  }
}

TEST_F(AdsNetwork, PackagedSettingsLoadAndABadFileFallsBackToThem) {
  // Drops the settings from SetUp, so that Settings() gives the packaged ones.
  SimulatedNetwork::Reset();
  NetworkSettings packaged = SimulatedNetwork::Settings();
  ASSERT_EQ(packaged.adapters.size(), 4u);
  // The packaged fill rate is below 1, so a load can go unfilled without any override; tests that
  // need certain answers must bring their own settings.
  EXPECT_LT(packaged.ForUnit(AdFormat::Interstitial, "any").fillRate, 1.0);

  // Limits the log search to messages written from here on.
  std::size_t mark = engine::DeviceLog().Size();
  SimulatedNetwork::Reset(std::filesystem::path(TRUCKGAME_TEST_DIR) / "no-such-network.json");
  EXPECT_TRUE(engine::DeviceLog().Contains("no-such-network.json not used", mark));
  EXPECT_TRUE(engine::DeviceLog().Contains("using the packaged default", mark));
  // Adapters and defaults must equal the packaged ones, so the unusable file left nothing half
  // applied.
  EXPECT_EQ(SimulatedNetwork::Settings().adapters, packaged.adapters);
  EXPECT_EQ(SimulatedNetwork::Settings().defaults, packaged.defaults);
}

// ---- loads ----

TEST_F(AdsNetwork, ALoadIsAnsweredAfterItsDelayFromTheWorkerThread) {
  InterstitialAd ad("unit-a");
  Listen(ad);
  // The clock is moved before the load, because the delay counts from the time of the call: 10 + 1
  // makes the answer due at 11, not yet at 10.99.
  At(10);
  ad.LoadAd(AdRequest::Builder().Build());
  At(10.99);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(ad.IsLoaded());
  At(11);
  EXPECT_EQ(events, Strings{"loaded"});
  // Handlers run on the worker thread, so code that reacts to an advert must not assume it is on
  // the caller's.
  EXPECT_NE(raisedOn, std::this_thread::get_id());
  EXPECT_TRUE(ad.IsLoaded());
  // Overrides the configured delay of 1. The clock stands at 11, so the second answer is due at 14
  // and not at 13.9.
  SimulatedNetwork::SetLoadDelay(3);
  ad.LoadAd(AdRequest::Builder().Build());
  At(13.9);
  EXPECT_EQ(events.size(), 1u);
  At(14);
  EXPECT_EQ(events.size(), 2u);
}

/// The outcomes of `count` loads of "unit-a", with loads of "unit-b" in between when `noisy`.
Strings Outcomes(std::uint32_t seed, int count, bool noisy) {
  // Seeding comes before the first load, so that the whole sequence depends on this seed.
  SimulatedNetwork::Seed(seed);
  Strings out;
  for (int i = 0; i < count; ++i) {
    // Slips in a load of the other unit at i = 0, 3, 6 and so on, ahead of the one being watched.
    if (noisy && i % 3 == 0) InterstitialAd("unit-b").LoadAd(AdRequest::Builder().Build());
    // The advert is gone at the end of the statement and the clock does not move. That is enough,
    // since the decision is logged when the load is made and not when it is answered.
    InterstitialAd("unit-a").LoadAd(AdRequest::Builder().Build());
  }
  // Entries read as outcome/code: under the settings used below, 0/0 is a fill, 1/3 no fill and
  // 2/2 the configured error.
  for (const auto& r : SimulatedNetwork::Requests())
    if (r.adUnitId == "unit-a") out.push_back(std::to_string(int(r.outcome)) + "/" + std::to_string(r.errorCode));
  return out;
}

TEST_F(AdsNetwork, FillDecisionsRepeatPerSeedAndUnit) {
  Use(R"({"units": {"default": {"fill": 0.5, "errorRate": 0.2, "errorCode": 2}}})");
  Strings first = Outcomes(7, 60, false);
  // Clears the request log too; otherwise the second list would begin with the loads of the first.
  SimulatedNetwork::Reset();
  Use(R"({"units": {"default": {"fill": 0.5, "errorRate": 0.2, "errorCode": 2}}})");
  // Other units' loads in between do not change this unit's answers.
  EXPECT_EQ(Outcomes(7, 60, true), first);
  SimulatedNetwork::Reset();
  Use(R"({"units": {"default": {"fill": 0.5, "errorRate": 0.2, "errorCode": 2}}})");
  // Another seed must give another sequence, or the answers would not depend on the seed at all.
  EXPECT_NE(Outcomes(8, 60, false), first);
  // All three answers occur at these rates.
  for (const char* kind : {"0/0", "1/3", "2/2"}) EXPECT_NE(std::find(first.begin(), first.end(), kind), first.end()) << kind;
}

TEST_F(AdsNetwork, FillOverridesAndFailuresCarryCodesAndTheMediationResponse) {
  struct Case {
    const char* settings;
    std::optional<bool> fill;
    std::string expected;
  } cases[] = {
      {R"({"units": {"default": {"fill": 0}}})", std::nullopt, "failed 3"},
      {R"({"units": {"default": {"fill": 0}}})", true, "loaded"},
      {R"({"units": {"default": {"fill": 1}}})", false, "failed 3"},
      {R"({"units": {"default": {"errorRate": 1, "errorCode": 0}}})", std::nullopt, "failed 0"},
      // A per-unit entry decides for its unit only.
      {R"({"units": {"default": {"fill": 1}, "unit-a": {"fill": 0}}})", std::nullopt, "failed 3"},
  };
  // An override given through SetFill beats the configured rate both ways: true fills at a rate of
  // 0 and false refuses at a rate of 1. With nullopt the settings decide.
  for (const auto& c : cases) {
    // Called by hand so that every case gets a fresh network and clock. It does not empty
    // `events`, which is why the loop does so at its end.
    SetUp();
    Use(c.settings);
    SimulatedNetwork::SetFill(AdFormat::Rewarded, c.fill);
    RewardedAd ad("unit-a");
    std::string response;
    // The text is copied out inside the handler, because the error is passed by reference and the
    // checks come after delivery.
    ad.OnAdFailedToLoad += [&](const LoadAdError& e) { response = e.GetResponseInfo() + " / " + e.ToString(); };
    ListenRewarded(ad);
    ad.LoadAd(AdRequest::Builder().Build());
    // These settings name no delay; the default one has run out by 1.
    At(1);
    EXPECT_EQ(events, Strings{c.expected}) << c.settings;
    if (c.expected != "loaded") {
      EXPECT_NE(response.find("Adapters tried: [AdMob"), std::string::npos) << response;
      EXPECT_NE(response.find("Code: "), std::string::npos) << response;
    }
    events.clear();
  }
}

TEST_F(AdsNetwork, TheRequestLogKeepsWhatEachLoadCarried) {
  MobileAds::SetRequestConfiguration({{"SIMULATOR", "device-1"}, TagForChildDirectedTreatment::False});
  // Consent and options are set without any advert at hand. They are global state, picked up by
  // the loads that come after.
  mediation::Chartboost::AddDataUseConsent(mediation::DataUseConsent::NonBehavioral);
  mediation::AdColonyAppOptions::SetUserId("user-7");
  mediation::AdColonyAppOptions::SetTestMode(true);
  mediation::AdColonyAppOptions::SetGDPRRequired(true);
  mediation::AdColonyAppOptions::SetGDPRConsentString("0");
  mediation::MetaData gdpr("gdpr");
  // The category and the key are joined in the log, so this value appears as "gdpr.consent".
  gdpr.Set("consent", false);
  mediation::MetaDataNetwork::SetMetaData(gdpr);
  At(5);
  BannerView banner("unit-banner", AdSize::Banner(), AdPosition::Top);
  // The log entry is made at this call, with the clock at 5 and the consent as it stands now; no
  // tick is needed.
  banner.LoadAd(AdRequest::Builder().AddExtra("npa", "1").Build());

  // Consent given later applies to later loads only.
  mediation::Chartboost::AddDataUseConsent(mediation::DataUseConsent::Behavioral);
  // Changes the same MetaData object that was passed before. The first request must still say
  // false, which shows that it holds its own copy.
  gdpr.Set("consent", true);
  mediation::MetaDataNetwork::SetMetaData(gdpr);
  // Replaces the whole configuration: the test devices are empty from here on, while the first
  // request keeps its two.
  MobileAds::SetRequestConfiguration({{}, TagForChildDirectedTreatment::True});
  InterstitialAd ad("unit-int");
  ad.LoadAd(AdRequest::Builder().AddExtra("npa", "0").Build());

  auto requests = SimulatedNetwork::Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].format, AdFormat::Banner);
  EXPECT_EQ(requests[0].extras.at("npa"), "1");
  EXPECT_EQ(requests[0].configuration.testDeviceIds, (Strings{"SIMULATOR", "device-1"}));
  EXPECT_EQ(requests[0].consent.chartboost, mediation::DataUseConsent::NonBehavioral);
  EXPECT_EQ(requests[0].consent.metaData.at("gdpr.consent"), false);
  // Pins the full text of a log line, including its order and quoting, so a change to the format
  // has to be made here as well.
  EXPECT_EQ(requests[0].Line(),
            "load 1 banner \"unit-banner\" t=5.000 extras=\"npa=1\" test-devices=\"SIMULATOR device-1\" "
            "child-directed=false chartboost=non-behavioral adcolony=\"user=user-7 test=true gdpr-required=true "
            "consent=0\" metadata=\"gdpr.consent=false\" -> fill");
  EXPECT_EQ(requests[1].consent.chartboost, mediation::DataUseConsent::Behavioral);
  EXPECT_EQ(requests[1].consent.metaData.at("gdpr.consent"), true);
  EXPECT_EQ(requests[1].configuration.tagForChildDirectedTreatment, TagForChildDirectedTreatment::True);
  EXPECT_EQ(SimulatedNetwork::RequestCount(AdFormat::Interstitial), 1u);
  // The start time is inclusive: both loads were made at 5.0, so they count from 5.0 and drop out
  // from 5.1.
  EXPECT_EQ(SimulatedNetwork::RequestCount(std::nullopt, 5.0), 2u);
  EXPECT_EQ(SimulatedNetwork::RequestCount(std::nullopt, 5.1), 0u);
}

// ---- full-screen adverts ----

TEST_F(AdsNetwork, ARewardedAdvertStaysOnScreenUntilWatchedThenRewardsAndCloses) {
  RewardedAd ad("unit-r");
  ListenRewarded(ad);
  ad.LoadAd(AdRequest::Builder().Build());
  At(1);
  // Shown at 1 with a delay of 0.25, the advert opens at 1.25. At 1.2 the screen is still empty.
  ad.Show();
  At(1.2);
  EXPECT_EQ(SimulatedNetwork::OnScreen(), std::nullopt);  // not open yet
  At(1.25);
  EXPECT_EQ(SimulatedNetwork::OnScreen(), AdFormat::Rewarded);
  At(100);
  EXPECT_EQ(SimulatedNetwork::OnScreen(), AdFormat::Rewarded);  // nothing closes it by itself
  // Watching takes the advert off the screen at once, but the reward and the close are merely
  // queued; the tick below, at an unchanged time, raises them.
  EXPECT_TRUE(SimulatedNetwork::Watch());
  EXPECT_EQ(SimulatedNetwork::OnScreen(), std::nullopt);
  At(100);
  // The reward comes before the close, so a game that settles up in its close handler already
  // knows whether the player earned it.
  EXPECT_EQ(events, (Strings{"loaded", "opening", "reward coins 1", "closed"}));
  // With nothing on screen there is nothing to watch, and the call returns false.
  EXPECT_FALSE(SimulatedNetwork::Watch());
  // A shown advert is used up.
  ad.Show();
  At(101);
  // Show does not throw or return the error; it arrives as an event like the other answers.
  EXPECT_EQ(events.back(), "show failed " + std::to_string(kErrorAlreadyUsed));
}

TEST_F(AdsNetwork, ShowOutcomes) {
  struct Case {
    const char* name;
    bool load;
    bool failShow;
    bool watch;  // else close
    const char* settings;
    Strings expected;
  } cases[] = {
      {"closed early", true, false, false, "{}", {"loaded", "opening", "closed"}},
      {"forced show failure", true, true, true, "{}", {"loaded", "show failed 21"}},
      {"not loaded", false, false, true, "{}", {"show failed 20"}},
      {"show failure rate", true, false, true, R"({"units": {"default": {"showFailRate": 1}}})",
       {"loaded", "show failed 21"}},
      {"reward reported twice", true, false, true, R"({"units": {"default": {"rewardTwice": true, "rewardAmount": 5}}})",
       {"loaded", "opening", "reward coins 5", "reward coins 5", "closed"}},
  };
  for (const auto& c : cases) {
    // A new network per case, so that a forced failure or a request from one case cannot reach the
    // next.
    SetUp();
    Use(c.settings);
    // SetUp leaves the events of the previous case in place.
    events.clear();
    RewardedAd ad("unit-r");
    ListenRewarded(ad);
    if (c.load) ad.LoadAd(AdRequest::Builder().Build());
    At(1);
    // Must come before Show, as it applies to the next show of this format.
    if (c.failShow) SimulatedNetwork::FailNextShow(AdFormat::Rewarded);
    ad.Show();
    At(2);
    // A failed show leaves the screen empty, and then there is nothing to watch or close. The type
    // of advert is the same in all cases; what differs is how it ends.
    if (SimulatedNetwork::OnScreen()) c.watch ? SimulatedNetwork::Watch() : SimulatedNetwork::Close();
    // Raises the events that watching or closing has just queued.
    At(3);
    EXPECT_EQ(events, c.expected) << c.name;
  }
}

TEST_F(AdsNetwork, AnInterstitialThatFailsToShowNeverOpensAndTheFailureIsUsedOnce) {
  InterstitialAd first("unit-i");
  Listen(first);
  first.LoadAd(AdRequest::Builder().Build());
  At(1);
  // Armed once and used up by the first advert, so the second show further down goes through.
  SimulatedNetwork::FailNextShow(AdFormat::Interstitial);
  first.Show();
  At(2);
  // An interstitial heard through Listen reports nothing when its show fails; a game waiting for
  // "closed" would wait for good. The failure is found in the show log instead.
  EXPECT_EQ(events, Strings{"loaded"});
  EXPECT_EQ(SimulatedNetwork::OnScreen(), std::nullopt);
  InterstitialAd second("unit-i");
  Listen(second);
  // The clock stands at 2, so this load is due at 3.
  second.LoadAd(AdRequest::Builder().Build());
  At(3);
  second.Show();
  At(4);
  EXPECT_TRUE(SimulatedNetwork::Watch());
  At(4);
  EXPECT_EQ(events, (Strings{"loaded", "loaded", "opening", "closed"}));
  Strings shows;
  for (const auto& s : SimulatedNetwork::Shows()) shows.push_back(s.what);
  // The log keeps both attempts in order. An advert that was watched to its end is entered as
  // "watched", although its listener hears "closed".
  EXPECT_EQ(shows, (Strings{"show", "show-failed 21", "show", "opened", "watched"}));
}

TEST_F(AdsNetwork, ARewardedInterstitialIsHandedOverByItsLoadAndRewardsThroughItsShow) {
  // Holds the advert beyond the callback. The load hands over a shared pointer, and the test needs
  // it for the show.
  std::shared_ptr<RewardedInterstitialAd> loaded;
  std::optional<LoadAdError> failed;
  // This format has no object before it is loaded: the callback gets either an advert or an error,
  // and the checks below look at both sides.
  RewardedInterstitialAd::Load("unit-ri", AdRequest::Builder().Build(),
                               [&](std::shared_ptr<RewardedInterstitialAd> ad, std::optional<LoadAdError> error) {
                                 loaded = std::move(ad);
                                 failed = std::move(error);
                               });
  At(1);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(failed);
  loaded->OnAdDidPresentFullScreenContent += [this] { Note("presented"); };
  loaded->OnAdDidDismissFullScreenContent += [this] { Note("dismissed"); };
  // The reward goes to the function given to this call and not to an event of the advert. The
  // handlers for presenting and dismissing have to be added before it.
  loaded->Show([this](const Reward& r) { Note("reward " + r.type); });
  At(2);
  EXPECT_EQ(SimulatedNetwork::OnScreen(), AdFormat::RewardedInterstitial);
  SimulatedNetwork::Watch();
  At(2);
  // Same order as for a rewarded advert: the reward arrives before the dismissal.
  EXPECT_EQ(events, (Strings{"presented", "reward coins", "dismissed"}));

  SimulatedNetwork::SetFill(AdFormat::RewardedInterstitial, false);
  // Lets go of the first advert, so that a pointer found after the next load could only have come
  // from its callback.
  loaded.reset();
  RewardedInterstitialAd::Load("unit-ri", AdRequest::Builder().Build(),
                               [&](std::shared_ptr<RewardedInterstitialAd> ad, std::optional<LoadAdError> error) {
                                 loaded = std::move(ad);
                                 failed = std::move(error);
                               });
  At(3);
  EXPECT_FALSE(loaded);
  ASSERT_TRUE(failed);
  // A refused fill reaches the callback as the no-fill error beside an empty pointer.
  EXPECT_EQ(failed->GetCode(), kErrorNoFill);
}

TEST_F(AdsNetwork, ADestroyedAdvertReportsNothingMore) {
  auto ad = std::make_unique<RewardedAd>("unit-r");
  ListenRewarded(*ad);
  ad->LoadAd(AdRequest::Builder().Build());
  // The load's answer is due at 1, but the advert is destroyed while the clock is still at 0.
  // Moving on to 5 must raise nothing, not even a failure.
  ad->Destroy();
  At(5);
  EXPECT_TRUE(events.empty());
  // Dropping an object with an answer pending, or on screen, is safe too.
  ad = std::make_unique<RewardedAd>("unit-r");
  // Loaded at 5 and so due at 6; shown at 6, it opens at 6.25 and is on screen by 7.
  ad->LoadAd(AdRequest::Builder().Build());
  At(6);
  ad->Show();
  At(7);
  EXPECT_EQ(SimulatedNetwork::OnScreen(), AdFormat::Rewarded);
  // The destructor alone has to clear the screen, without a call to Destroy.
  ad.reset();
  EXPECT_EQ(SimulatedNetwork::OnScreen(), std::nullopt);
  auto pending = std::make_unique<InterstitialAd>("unit-i");
  pending->LoadAd(AdRequest::Builder().Build());
  // Dropped with its answer outstanding. By 20 that answer is long due, so a count of 0 shows that
  // it was not left in the queue.
  pending.reset();
  At(20);
  EXPECT_EQ(SimulatedNetwork::PendingAnswers(), 0u);
}

// ---- banners ----

TEST_F(AdsNetwork, BannerViewsShowTheirStateAndReportAppearingAndHiding) {
  // At 320 dpi one point is two pixels (320 / 160), which makes this screen 540 by 960 points and
  // a 320x50 banner 640 by 100 pixels.
  engine::Screen::SetSize(1080, 1920);
  engine::Screen::SetDpi(320);
  auto banner = std::make_unique<BannerView>("unit-b", AdSize::Banner(), AdPosition::Bottom);
  Listen(*banner);
  EXPECT_FLOAT_EQ(banner->GetWidthInPixels(), 640);
  EXPECT_FLOAT_EQ(banner->GetHeightInPixels(), 100);
  ASSERT_EQ(SimulatedNetwork::Banners().size(), 1u);
  // A new view is visible but has nothing to show; it counts as on screen once it is also loaded.
  EXPECT_FALSE(SimulatedNetwork::Banners()[0].onScreen());
  banner->LoadAd(AdRequest::Builder().Build());
  At(1);
  // No Show call is needed: a view starts out visible, so the finished load makes it appear and
  // report "opening".
  EXPECT_EQ(events, (Strings{"loaded", "opening"}));
  EXPECT_EQ(SimulatedNetwork::Banners()[0].Line(),
            "banner 1 \"unit-b\" size=320x50 px=640x100 anchor=Bottom visible=true loaded=true");
  banner->Hide();
  banner->Hide();  // hiding a hidden view reports nothing
  // Moving a hidden view changes its place but neither shows it nor raises an event. A position in
  // points replaces the anchor, as the line below shows.
  banner->SetPosition(10, 20);
  At(1);
  EXPECT_EQ(events, (Strings{"loaded", "opening", "closed"}));
  EXPECT_EQ(SimulatedNetwork::Banners()[0].Line(),
            "banner 1 \"unit-b\" size=320x50 px=640x100 at=10,20 visible=false loaded=true");
  banner->Show();
  // The other way round: an anchor takes the place of the coordinates.
  banner->SetPosition(AdPosition::TopLeft);
  At(1);
  EXPECT_EQ(events.back(), "opening");
  EXPECT_TRUE(SimulatedNetwork::Banners()[0].onScreen());
  EXPECT_EQ(*SimulatedNetwork::Banners()[0].anchor, AdPosition::TopLeft);

  BannerView smart("unit-b", AdSize::SmartBanner(), 0, 0);
  BannerView adaptive("unit-b", AdSize::AnchoredAdaptiveFullWidth(), AdPosition::Top);
  EXPECT_FLOAT_EQ(smart.GetWidthInPixels(), 1080);
  // The height of 180 pixels is 90 points at two pixels each.
  EXPECT_FLOAT_EQ(smart.GetHeightInPixels(), 180);  // 960 points high: the tall smart banner
  EXPECT_FLOAT_EQ(adaptive.GetWidthInPixels(), 1080);
  // This is 84 points at two pixels each, lower than the smart banner on the same screen.
  EXPECT_FLOAT_EQ(adaptive.GetHeightInPixels(), 168);  // 540 points wide
  banner->Destroy();
  auto live = SimulatedNetwork::Banners();
  ASSERT_EQ(live.size(), 2u);
  // The destroyed view leaves the list and its number is not handed out again: the remaining two
  // keep 2 and 3, in the order they were made.
  EXPECT_EQ(live[0].Line(), "banner 2 \"unit-b\" size=smart px=1080x180 at=0,0 visible=true loaded=false");
  EXPECT_EQ(live[1].Line(), "banner 3 \"unit-b\" size=adaptive-full px=1080x168 anchor=Top visible=true loaded=false");
}

TEST(AdSizes, StandardSizesAndEquality) {
  EXPECT_EQ(AdSize::Banner(), AdSize(320, 50));
  EXPECT_EQ(AdSize::MediumRectangle(), AdSize(300, 250));
  EXPECT_EQ(AdSize::Leaderboard(), AdSize(728, 90));
  // Both span the full width, so equality has to take the kind of size into account.
  EXPECT_NE(AdSize::SmartBanner(), AdSize::AnchoredAdaptiveFullWidth());
  EXPECT_EQ(AdSize::AnchoredAdaptiveFullWidth(),
            AdSize::GetCurrentOrientationAnchoredAdaptiveBannerAdSizeWithWidth(AdSize::FullWidth));
  EXPECT_NE(AdSize(320, 50), AdSize(320, 51));
}

// ---- initialisation, adapters, inspector ----

TEST_F(AdsNetwork, InitialisationReportsTheAdaptersInOrderWithTheirReadiness) {
  // Replaces the adapters of the default list with one of each kind: ready at once, ready after
  // two looks, and not ready at all.
  Use(R"({"initDelay": 0.5, "adapters": [
      {"name": "AdMob", "ready": "now"},
      {"name": "Chartboost", "ready": "late", "afterPolls": 2},
      {"name": "AdColony", "ready": "never", "description": "Timeout."}]})");
  std::optional<InitializationStatus> status;
  std::thread::id on;
  MobileAds::Initialize([&](const InitializationStatus& s) {
    status = s;
    on = std::this_thread::get_id();
  });
  // Initialisation takes 0.5 seconds, so the callback must not have run at 0.4.
  At(0.4);
  EXPECT_FALSE(status);
  At(0.5);
  ASSERT_TRUE(status);
  EXPECT_NE(on, std::this_thread::get_id());
  // An ordered list of pairs despite its name, which is why the entries can be checked by position
  // in the order of the settings.
  const auto& map = status->GetAdapterStatusMap();
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[0].first, "AdMob");
  EXPECT_EQ(map[1].first, "Chartboost");
  EXPECT_EQ(map[2].first, "AdColony");
  EXPECT_EQ(map[0].second.InitializationState(), AdapterState::Ready);
  // A late adapter: two looks say not ready, from any copy of its status; then ready.
  AdapterStatus copy = *status->getAdapterStatusForClassName("Chartboost");
  // Asking for the state is itself a look and uses one up. The map's entry takes the first, the
  // copy the second, and the third finds the adapter ready. The count is shared, so an extra query
  // placed among these lines would change the results.
  EXPECT_EQ(map[1].second.InitializationState(), AdapterState::NotReady);
  EXPECT_EQ(copy.InitializationState(), AdapterState::NotReady);
  EXPECT_EQ(map[1].second.InitializationState(), AdapterState::Ready);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(map[2].second.InitializationState(), AdapterState::NotReady);
  EXPECT_EQ(map[2].second.Description(), "Timeout.");
  // An unknown name gives an empty result and not a status that says "not ready".
  EXPECT_FALSE(status->getAdapterStatusForClassName("Nobody"));
  EXPECT_EQ(SimulatedNetwork::InitializeCalls(), 1);
}

TEST_F(AdsNetwork, TheAdInspectorAnswersWithItsErrorOrNone) {
  std::vector<std::optional<AdError>> answers;
  MobileAds::OpenAdInspector([&](std::optional<AdError> e) { answers.push_back(e); });
  // The answer has no delay, but it still goes through the worker, so it needs a delivery even at
  // time 0.
  At(0);
  // Brought in after the first answer was delivered, so the error concerns the second opening
  // alone.
  Use(R"({"inspectorError": {"code": 7, "message": "Inspector unavailable"}})");
  MobileAds::OpenAdInspector([&](std::optional<AdError> e) { answers.push_back(e); });
  At(0);
  ASSERT_EQ(answers.size(), 2u);
  // An empty optional means that the inspector opened and closed without an error.
  EXPECT_FALSE(answers[0]);
  ASSERT_TRUE(answers[1]);
  EXPECT_EQ(answers[1]->GetMessage(), "Inspector unavailable");
  EXPECT_EQ(answers[1]->ToString(), "Code: 7, Message: Inspector unavailable, Domain: sdk.ads");
  EXPECT_EQ(SimulatedNetwork::InspectorOpens(), 2);
  MobileAds::SetiOSAppPauseOnBackground(true);
  EXPECT_TRUE(SimulatedNetwork::PausesAppDuringFullScreen());
}

// ---- events ----

TEST(AdEvent, HandlersRunInOrderAndMayRemoveThemselvesWhileRaised) {
  Event<int> event;
  std::vector<std::string> calls;
  // Declared ahead of the handler, which captures it by reference: the id is known only once the
  // subscription returns, and the handler reads it later, when it is raised.
  Event<int>::Id second = 0;
  event += [&](int v) { calls.push_back("a" + std::to_string(v)); };
  // The subscription runs first and its id is then assigned, since assignment operators group from
  // the right.
  second = event += [&](int v) {
    calls.push_back("b" + std::to_string(v));
    // Removes the running handler from the list being walked. The raise must neither skip "c"
    // because of that nor call "b" again the next time.
    event -= second;
  };
  event += [&](int v) { calls.push_back("c" + std::to_string(v)); };
  // An empty function is not subscribed and gets the id 0, so it adds nothing to the count below.
  EXPECT_EQ(event.Subscribe(nullptr), 0u);
  event.Raise(1);
  event.Raise(2);
  EXPECT_EQ(calls, (Strings{"a1", "b1", "c1", "a2", "c2"}));
  // The handler is already gone, so removing it a second time returns false and leaves "a" and "c"
  // in place.
  EXPECT_FALSE(event -= second);
  EXPECT_EQ(event.Count(), 2u);
}

}  // namespace
