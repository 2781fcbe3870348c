// Once a scene runs, a window frame allocates nothing: the game's frame, the draw lists, the
// adverts drawn over the game, the audio output and the GL submission reuse what earlier frames
// left. Counted on the thread that runs the frames: the GL driver's and the SDK stand-ins'
// threads are theirs.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "WindowTest.h"
#include "bench/AllocationCounter.h"
#include "content/Content.h"
#include "engine/vehicle/VehicleController.h"

namespace {

struct SettledCase {
  const char* name;
  int scene;
  float throttle, steer;  // held on the truck from the level's start
};
void PrintTo(const SettledCase& c, std::ostream* os) { *os << c.name; }

class WindowAllocations : public windowtest::HostTest, public ::testing::WithParamInterface<SettledCase> {
 protected:
  WindowAllocations() : HostTest("allocations") {}
  void Run(int frames) {
    for (int i = 0; i < frames; ++i) host_->Frame(1.0 / 60.0);
  }
};

TEST_P(WindowAllocations, SettledFramesAllocateNothing) {
  const SettledCase& c = GetParam();
  engine::VehicleController* truck = nullptr;
  if (c.scene != content::kMainMenuScene) {
    ASSERT_TRUE(host_->app().LoadScene(c.scene));
    Run(150);
    truck = engine::VehicleController::Player();
    ASSERT_NE(truck, nullptr);
    truck->fuel = 1;
    if (c.throttle != 0 || c.steer != 0) truck->HoldInput(c.throttle, c.steer);
  }
  // The start-up's one-off work is over by then: advert loads and their analytics events, the
  // start message, the truck's laps of a tight circle on the yard through every grid cell it
  // will drive through.
  Run(900);
  if (truck) truck->fuel = 1;

  std::ostringstream frames;
  long total = 0;
  for (int frame = 0; frame < 600; ++frame) {
    const long before = bench::threadAllocations;
    host_->Frame(1.0 / 60.0);
    if (const long n = bench::threadAllocations - before; n > 0) {
      if (frames.tellp() < 400) frames << " frame " << frame << ": " << n << ";";
      total += n;
    }
  }
  EXPECT_EQ(total, 0) << "allocations in settled window frames:" << frames.str();
  EXPECT_GT(host_->lastFrame().drawCalls, 0) << "the frames drew something";
  if (truck && c.throttle != 0) {
    EXPECT_GT(std::abs(truck->speed), 5) << "the truck drives while the frames are counted";
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, WindowAllocations,
                         ::testing::Values(SettledCase{"MainMenu", content::kMainMenuScene, 0, 0},
                                           SettledCase{"LevelStanding", content::kLevelScene, 0, 0},
                                           SettledCase{"LevelCircling", content::kLevelScene, 0.3f, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
