// The autopilot delivers to every yard of the map from the first start, with the seeds' boards.
#include <gtest/gtest.h>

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

Delivery Deliver(std::uint32_t seed, int row) {
  engine::persist::TempDirectory dir("truckgame-autopilot");
  app::LaunchOptions options;
  options.dataDir = dir.path();
  options.seed = seed;
  app::App game(options);
  std::ostringstream out;
  app::AutopilotOptions pilotOptions;
  pilotOptions.jobRow = row;
  app::Autopilot pilot(game, out, pilotOptions);
  app::AutopilotResult r = pilot.Run();
  engine::VehicleController* truck = engine::VehicleController::Player();
  return {r.ok, r.reason, tg::GameVariables::selectedJob.finishPoint, out.str(), truck ? truck->contactSteps() : -1};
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

TEST(Autopilot, DeliversForTheFirstTwentySeedsWithoutTouchingAnything) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    Delivery d = Deliver(seed, -1);
    ASSERT_TRUE(d.ok) << "seed " << seed << ": " << d.reason << "\n" << d.transcript;
    EXPECT_EQ(d.contacts, 0) << "seed " << seed << "\n" << d.transcript;
  }
}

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

}  // namespace
