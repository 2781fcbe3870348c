// Once the level runs, its frames allocate nothing: after the start-up's one-off work (advert
// loads, analytics events, the start message, grids and lists growing to their size) a frame
// reuses what earlier frames left. Counted on the thread that runs the frames.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "bench/AllocationCounter.h"
#include "engine/vehicle/VehicleController.h"
#include "support/LevelFixture.h"

namespace tg {
namespace {

struct SettledCase {
  const char* name;
  float throttle, steer;  // held on the truck from the level's start
};
void PrintTo(const SettledCase& c, std::ostream* os) { *os << c.name; }

class LevelAllocationsTest : public testing_support::LevelFixture,
                             public ::testing::WithParamInterface<SettledCase> {};

TEST_P(LevelAllocationsTest, SettledLevelFramesAllocateNothing) {
  LaunchLevel(1, 2.5);
  engine::VehicleController* truck = engine::VehicleController::Player();
  ASSERT_NE(truck, nullptr);
  truck->fuel = 1;
  if (GetParam().throttle != 0 || GetParam().steer != 0) truck->HoldInput(GetParam().throttle, GetParam().steer);
  // Laps of a tight circle on the yard, touching no trigger: every grid cell the truck drives
  // through has been seen.
  RunSeconds(15);
  truck->fuel = 1;

  std::ostringstream frames;
  long total = 0;
  for (int frame = 0; frame < 600; ++frame) {
    const long before = bench::threadAllocations;
    Frames(1);
    if (const long n = bench::threadAllocations - before; n > 0) {
      if (frames.tellp() < 400) frames << " frame " << frame << ": " << n << ";";
      total += n;
    }
  }
  EXPECT_EQ(total, 0) << "allocations in settled level frames:" << frames.str();
  if (GetParam().throttle != 0) {
    EXPECT_GT(std::abs(truck->speed), 5) << "the truck drives while the frames are counted";
  }
}

INSTANTIATE_TEST_SUITE_P(Level, LevelAllocationsTest,
                         ::testing::Values(SettledCase{"Standing", 0, 0}, SettledCase{"CirclingLeft", 0.3f, -1},
                                           SettledCase{"CirclingRight", 0.3f, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tg
