// The autopilot delivers to every yard of the map from the first start, with the seeds' boards.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "app/App.h"
#include "app/Autopilot.h"
#include "engine/persist/TempDirectory.h"
#include "engine/Random.h"
#include "engine/vehicle/VehicleController.h"
#include "game/GameVariables.h"
#include "game/JobsManager.h"

namespace {

struct Delivery {
  bool ok;
  std::string reason;
  int finishPoint;
  std::string transcript;
  long contacts;  // physics steps in which the rig touched something solid
};

/// How the autopilot meets the adverts: the network's settings (none: the packaged ones) and
/// whether it accepts consent and watches the finish screen's rewarded advert.
struct Adverts {
  std::optional<std::filesystem::path> networkSettings;
  bool acceptConsent = false;
  bool watchAds = false;
};

Delivery Deliver(std::uint32_t seed, int row, int deliveries = 1, app::AutopilotResult* result = nullptr,
                 const Adverts& adverts = {}) {
  engine::persist::TempDirectory dir("truckgame-autopilot");
  app::LaunchOptions options;
  options.dataDir = dir.path();
  options.seed = seed;
  options.services.adsConfig = adverts.networkSettings;
  app::App game(options);
  std::ostringstream out;
  app::AutopilotOptions pilotOptions;
  pilotOptions.jobRow = row;
  pilotOptions.deliveries = deliveries;
  pilotOptions.acceptConsent = adverts.acceptConsent;
  pilotOptions.watchAds = adverts.watchAds;
  app::Autopilot pilot(game, out, pilotOptions);
  app::AutopilotResult r = pilot.Run();
  if (result) *result = r;
  return {r.ok, r.reason, tg::GameVariables::selectedJob.finishPoint, out.str(), r.contactSteps};
}

TEST(Autopilot, TheShortestJobIsDeliveredAndPaid) {
  Delivery d = Deliver(1, -1);
  ASSERT_TRUE(d.ok) << d.reason << "\n" << d.transcript;
  EXPECT_EQ(d.contacts, 0);
  for (const char* line : {"instruction: DRIVE FORWARD INTO THE GREEN MARKER", "jobs offered:", "job taken:",
                           "trailer coupled", "instruction: DELIVER THE CARGO", "trailer uncoupled", "payout:",
                           "saved: cash"})
    EXPECT_NE(d.transcript.find(line), std::string::npos) << line << "\n" << d.transcript;
}

TEST(Autopilot, PlaysFromTheMenuThroughTheGarageAndBack) {
  Delivery d = Deliver(1, -1);
  ASSERT_TRUE(d.ok) << d.reason << "\n" << d.transcript;
  // Each screen in the order a player sees them.
  std::size_t at = 0;
  for (const char* line : {"screen: main menu (cash 0, experience 0)", "tap BPlay", "screen: garage (truck 1 of 5",
                           "tap BPlay", "screen: level", "payout: 440 cash", "tap BFinishMainMenu",
                           "screen: main menu (cash 440, experience 12)"}) {
    at = d.transcript.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << d.transcript;
  }
}

// Several deliveries in a row, buying in the garage between them; every seed's boards.
class AutopilotSeeds : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(AutopilotSeeds, ThreeDeliveriesInARowWithPurchases) {
  app::AutopilotResult r;
  Delivery d = Deliver(GetParam(), -1, 3, &r);
  ASSERT_TRUE(d.ok) << d.reason << "\n" << d.transcript;
  EXPECT_EQ(r.deliveries, 3);
  // Three short deliveries pay more than the first 500-cash upgrade.
  EXPECT_GE(r.purchases, 1) << d.transcript;
  EXPECT_NE(d.transcript.find("bought: "), std::string::npos);
  EXPECT_NE(d.transcript.find("delivery 3 of 3"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Seeds, AutopilotSeeds, ::testing::Range<std::uint32_t>(1, 21));

TEST(Autopilot, DeliversForTheFirstTwentySeedsWithoutTouchingAnything) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    Delivery d = Deliver(seed, -1);
    ASSERT_TRUE(d.ok) << "seed " << seed << ": " << d.reason << "\n" << d.transcript;
    EXPECT_EQ(d.contacts, 0) << "seed " << seed << "\n" << d.transcript;
  }
}

// The adverts a player meets: every seed's run succeeds when the autopilot watches the rewarded
// advert (packaged settings) and when no advert ever fills (then none is offered, so watching or
// not plays the same).
class AutopilotAdverts : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(AutopilotAdverts, WatchingTheBonusAdvertPaysOnceOnTopOfThePayout) {
  app::AutopilotResult r;
  Delivery d = Deliver(GetParam(), -1, 1, &r, {std::nullopt, GetParam() % 2 == 0, true});
  ASSERT_TRUE(d.ok) << d.reason << "\n" << d.transcript;
  EXPECT_EQ(d.contacts, 0) << d.transcript;
  // Each bonus the transcript names was checked against the stored cash as it was credited.
  std::size_t bonuses = 0;
  for (std::size_t at = d.transcript.find("bonus: 1000 cash"); at != std::string::npos;
       at = d.transcript.find("bonus: 1000 cash", at + 1))
    ++bonuses;
  EXPECT_EQ(bonuses, static_cast<std::size_t>(r.rewards));
  EXPECT_NE(d.transcript.find(GetParam() % 2 == 0 ? "consent: personalised adverts accepted"
                                                  : "consent: personalised adverts declined"),
            std::string::npos);
  EXPECT_NE(d.transcript.find("advert shown: "), std::string::npos) << d.transcript;
}

TEST_P(AutopilotAdverts, WithNoAdvertEverFillingNoneIsShownOrOffered) {
  app::AutopilotResult r;
  Delivery d = Deliver(GetParam(), -1, 1, &r, {TRUCKGAME_TEST_DIR "/fixtures/ads-no-fill.json", false, true});
  ASSERT_TRUE(d.ok) << d.reason << "\n" << d.transcript;
  EXPECT_EQ(r.advertsShown, 0) << d.transcript;
  EXPECT_EQ(r.rewards, 0);
  EXPECT_EQ(d.transcript.find("advert shown"), std::string::npos) << d.transcript;
  EXPECT_EQ(d.transcript.find("tap Watch"), std::string::npos) << d.transcript;
}

INSTANTIATE_TEST_SUITE_P(Seeds, AutopilotAdverts, ::testing::Range<std::uint32_t>(1, 21));

// The board's destinations for a seed: the job board makes the run's first random draws.
std::vector<int> Destinations(std::uint32_t seed) {
  engine::Random::InitState(seed);
  std::vector<int> list = {10, 1, 2, 3, 4, 5, 6, 7, 8, 9};  // start point 1
  tg::JobsManager::reshuffle(list);
  for (int& f : list) f += 1;
  return list;
}

TEST(Autopilot, ReachesEveryDestinationYard) {
  std::set<int> reached;
  for (std::uint32_t seed = 1; seed <= 40 && reached.size() < 10; ++seed) {
    std::vector<int> board = Destinations(seed);
    for (int row = 0; row < 5; ++row) {
      if (reached.count(board[static_cast<std::size_t>(row)])) continue;
      Delivery d = Deliver(seed, row);
      ASSERT_TRUE(d.ok) << "seed " << seed << " row " << row << ": " << d.reason << "\n" << d.transcript;
      EXPECT_EQ(d.finishPoint, board[static_cast<std::size_t>(row)]);
      // The roads, the yards and the trailer's spawn are clear: the route never touches a solid.
      EXPECT_EQ(d.contacts, 0) << "seed " << seed << " row " << row << "\n" << d.transcript;
      reached.insert(d.finishPoint);
    }
  }
  EXPECT_EQ(reached.size(), 10u);
}

TEST(Autopilot, ASecondDeliveryStartsWhereTheLastPayoutLeftTheTruck) {
  for (std::uint32_t seed : {1u, 2u, 5u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    engine::persist::TempDirectory dir("truckgame-autopilot-again");
    app::LaunchOptions options;
    options.dataDir = dir.path();
    options.seed = seed;
    int cash = 0;
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      app::App game(options);
      std::ostringstream out;
      app::Autopilot pilot(game, out);
      app::AutopilotResult r = pilot.Run();
      ASSERT_TRUE(r.ok) << r.reason << "\n" << out.str();
      EXPECT_EQ(r.savedCash, cash + r.payout) << "the second payout adds to the first";
      cash = r.savedCash;
    }
  }
}

}  // namespace
