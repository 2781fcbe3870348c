// The driving level: one frame with the truck driving and every behaviour of the scene running,
// the level's load from the scene switch to the first instruction, the route re-plan on the
// level's navigation mesh, the job board's generation, the payout's saves, and a whole delivery
// by the autopilot in simulated seconds per wall-clock second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "app/App.h"
#include "app/Autopilot.h"
#include "content/Content.h"
#include "engine/Engine.h"
#include "engine/navigation/NavMesh.h"
#include "engine/persist/Preferences.h"
#include "engine/persist/SaveFile.h"
#include "engine/render/Render.h"
#include "engine/persist/TempDirectory.h"
#include "engine/ui/UILabel.h"
#include "engine/vehicle/VehicleController.h"
#include "game/GameVariables.h"
#include "game/JobsManager.h"
#include "game/UIManager.h"
#include "menus/PlayerFiles.h"

namespace {

using namespace engine;

constexpr double kFrame = 1.0 / 60.0;

/// A launched game with the level loaded and its first second run.
struct Level {
  persist::TempDirectory data{"truckgame-bench-level"};
  std::unique_ptr<app::App> game;
  Level() {
    app::LaunchOptions options;
    options.dataDir = data.path();
    game = std::make_unique<app::App>(options);
    game->LoadScene(content::kLevelScene);
    game->RunFrames(150);  // past the kinematic second and the engine start
  }
  Engine& engine() { return game->engine(); }
};

// The player's truck held on a gentle circle, which keeps it on the move for the whole run; null
// (and the benchmark skipped) if the level has none.
VehicleController* CirclingTruck(benchmark::State& state) {
  VehicleController* truck = VehicleController::Player();
  if (!truck) {
    state.SkipWithError("no truck");
    return nullptr;
  }
  truck->HoldInput(0.4f, 0.15f);
  return truck;
}

void BM_LevelFrameDriving(benchmark::State& state) {
  Level level;
  VehicleController* truck = CirclingTruck(state);
  if (!truck) return;
  level.game->RunFrames(300);
  const RenderModule* render = RenderModule::Of(level.engine());
  const std::uint64_t fresh = render ? render->freshTests() : 0;
  for (auto _ : state) {
    truck->fuel = 1;  // a long run would otherwise empty the tank and stop the engine
    level.engine().RunFrame(kFrame);
  }
  if (render && state.iterations() > 0)
    state.counters["box tests/frame"] =
        static_cast<double>(render->freshTests() - fresh) / static_cast<double>(state.iterations());
  state.counters["km/h"] = truck->speed;
  state.counters["objects"] = static_cast<double>(level.engine().objects().size());
  state.counters["contact steps"] = static_cast<double>(truck->contactSteps());
}
BENCHMARK(BM_LevelFrameDriving)->Unit(benchmark::kMicrosecond);
// The same drive over a fixed number of frames, so that runs under an instruction counter cover
// the same stretch of road: the first 2,000 (the circle soon runs the truck against a wall, where
// it scrapes along for a while), and 2,000 once it is free again, as most of a long run is.
BENCHMARK(BM_LevelFrameDriving)->Name("BM_LevelFrameDriving/frames:2000")->Iterations(2000)->Unit(benchmark::kMicrosecond);
// Out of line, so that an instruction counter tells these frames from the measured ones.
[[gnu::noinline]] void DriveOn(Level& level, VehicleController& truck, int frames) {
  for (int i = 0; i < frames; ++i) {
    truck.fuel = 1;
    level.engine().RunFrame(kFrame);
  }
}
void BM_LevelFrameDrivingFree(benchmark::State& state) {
  Level level;
  VehicleController* truck = CirclingTruck(state);
  if (!truck) return;
  DriveOn(level, *truck, 300 + 12000);
  const long before = truck->contactSteps();
  for (auto _ : state) {
    truck->fuel = 1;
    level.engine().RunFrame(kFrame);
  }
  state.counters["km/h"] = truck->speed;
  state.counters["contact steps"] = static_cast<double>(truck->contactSteps() - before);
}
BENCHMARK(BM_LevelFrameDrivingFree)->Name("BM_LevelFrameDriving/free/frames:2000")->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The same drive with a host that reads every renderer's answer after each frame, one at a time
// or (`walk`) in the walk a window's draw lists take.
void DriveAndRead(benchmark::State& state, bool walk) {
  Level level;
  VehicleController* truck = CirclingTruck(state);
  if (!truck) return;
  level.game->RunFrames(300);
  RenderModule* render = RenderModule::Of(level.engine());
  if (!render) {
    state.SkipWithError("no render module");
    return;
  }
  std::size_t seen = 0;
  for (auto _ : state) {
    truck->fuel = 1;
    level.engine().RunFrame(kFrame);
    if (walk)
      render->ForEachRendererSeen([&seen](const MeshRenderer* r) {
        if (r) seen += RenderModule::VisibleInWalk(*r);
      });
    else
      render->ForEachRenderer([&seen](const MeshRenderer* r) {
        if (r) seen += r->isVisible();
      });
  }
  benchmark::DoNotOptimize(seen);
  if (state.iterations() > 0)
    state.counters["seen/frame"] = static_cast<double>(seen) / static_cast<double>(state.iterations());
}
void BM_LevelFrameDrivingReadEveryRenderer(benchmark::State& state) { DriveAndRead(state, false); }
BENCHMARK(BM_LevelFrameDrivingReadEveryRenderer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LevelFrameDrivingReadEveryRenderer)
    ->Name("BM_LevelFrameDrivingReadEveryRenderer/frames:2000")
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
void BM_LevelFrameDrivingWalkEveryRenderer(benchmark::State& state) { DriveAndRead(state, true); }
BENCHMARK(BM_LevelFrameDrivingWalkEveryRenderer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LevelFrameDrivingWalkEveryRenderer)
    ->Name("BM_LevelFrameDrivingWalkEveryRenderer/frames:2000")
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

/// The truck at full speed on a straight run of `frames` from `start` along `heading`, put back to
/// its start at the end of each run (keeping its speed), warmed up to top speed first.
void DriveRuns(benchmark::State& state, Vector3 start, float heading, int frames) {
  Level level;
  VehicleController* truck = VehicleController::Player();
  if (!truck) {
    state.SkipWithError("no truck");
    return;
  }
  Rigidbody* body = truck->body();
  truck->HoldInput(1, 0);
  int frame = 0;
  auto step = [&] {
    if (frame++ % frames == 0) body->Teleport(start, Euler(0, heading, 0));
    truck->fuel = 1;
    level.engine().RunFrame(kFrame);
  };
  for (int i = 0; i < 40 * 60; ++i) step();  // to top speed
  const RenderModule* render = RenderModule::Of(level.engine());
  const std::uint64_t fresh = render ? render->freshTests() : 0;
  for (auto _ : state) step();
  if (render && state.iterations() > 0)
    state.counters["box tests/frame"] =
        static_cast<double>(render->freshTests() - fresh) / static_cast<double>(state.iterations());
  state.counters["km/h"] = truck->speed;
  state.counters["contact steps"] = static_cast<double>(truck->contactSteps());
}

// Along the west face of a building, a metre off its wall: the building is in the truck's cells
// and its narrow phase runs every sub-step.
void BM_LevelFrameNextToBuilding(benchmark::State& state) {
  // Building6 stands at (-300, -300), 40 m square; the truck's side is 1.25 m from its origin.
  DriveRuns(state, {-300 - 20 - 1.25f - 1.0f, 0, -330}, 0, 90);
}
BENCHMARK(BM_LevelFrameNextToBuilding)->Unit(benchmark::kMicrosecond);

// The southern ring road west of the start yard: nothing solid within a hundred metres.
void BM_LevelFrameOpenRoad(benchmark::State& state) {
  DriveRuns(state, {-700, 0, -747}, 90, 90);
}
BENCHMARK(BM_LevelFrameOpenRoad)->Unit(benchmark::kMicrosecond);

// From the scene switch request to the frame in which the first instruction is on screen.
void BM_LevelLoadToFirstInstruction(benchmark::State& state) {
  persist::TempDirectory data("truckgame-bench-load");
  app::LaunchOptions options;
  options.dataDir = data.path();
  app::App game(options);
  long frames = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto op = game.engine().scenes().LoadSceneAsync(content::kLevelScene);
    frames = 0;
    for (;;) {
      game.Frame();
      ++frames;
      tg::UIManager* hud = tg::GameVariables::uiManager.get();
      if (op->isDone && hud && hud->ingameMessageContainer && hud->ingameMessageContainer->activeInHierarchy())
        break;
      if (frames > 1000) {
        state.SkipWithError("no instruction");
        return;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_LevelLoadToFirstInstruction)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Nearest point within 100 units, path and corners, as the route line re-plans once a second.
void BM_RouteReplan(benchmark::State& state) {
  Level level;
  const Vector3 from = VehicleController::Player()->transform().position();
  const Vector3 targets[] = {{-400, 0, 842}, {830, 0, 400}, {-375, 0, -92}, {500, 0, -842}};
  NavMeshPath path;
  std::size_t i = 0, corners = 0;
  for (auto _ : state) {
    NavMeshHit hit;
    NavMesh::SamplePosition(from, hit, 100, kAllAreas);
    NavMesh::CalculatePath(hit.position, targets[i++ % 4], kAllAreas, path);
    corners += path.corners.size();
  }
  benchmark::DoNotOptimize(corners);
}
BENCHMARK(BM_RouteReplan)->Unit(benchmark::kMicrosecond);

void BM_GetJobsForOneYard(benchmark::State& state) {
  Level level;
  tg::JobsManager* board = tg::GameVariables::jobsManager.get();
  int point = 1;
  for (auto _ : state) {
    board->GetJobs(point);
    point = point % 11 + 1;
  }
}
BENCHMARK(BM_GetJobsForOneYard)->Unit(benchmark::kMicrosecond);

// The saves at payout, as the finish screen makes them: the player file read (repaired if need
// be) and written back whole, the truck's file likewise, each keeping its last good copy, and the
// preference flush; with fsync (sync:1) and without, as a throwaway data directory commits them.
void BM_PayoutSaves(benchmark::State& state) {
  Level level;
  SaveFile::SetSyncWrites(state.range(0) != 0);
  int cash = 0;
  for (auto _ : state) {
    tg::PlayerRecord player = tg::PlayerFiles::ReadPlayer();
    player.lastPosition = TransformData{};
    player.cash = tg::PlayerFiles::SaturatingAdd(cash += 700, 0);
    player.experience = tg::PlayerFiles::SaturatingAdd(player.experience, 1);
    tg::PlayerFiles::WritePlayer(player);
    tg::PlayerFiles::WriteDistance(0, static_cast<float>(cash) / 1000);
    tg::PlayerFiles::WriteFuel(static_cast<float>(cash % 97) / 97);
  }
  SaveFile::SetSyncWrites(true);
}
BENCHMARK(BM_PayoutSaves)->ArgName("sync")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// A whole delivery from a fresh install; the counter is simulated seconds per wall-clock second.
void BM_AutopilotDelivery(benchmark::State& state) {
  double simulated = 0, wall = 0, onCpu = 0;
  for (auto _ : state) {
    persist::TempDirectory data("truckgame-bench-autopilot");
    app::LaunchOptions options;
    options.dataDir = data.path();
    options.seed = static_cast<std::uint32_t>(state.iterations() + 1);
    app::App game(options);
    std::ostringstream transcript;
    app::Autopilot pilot(game, transcript);
    const double before = game.elapsed();
    auto start = std::chrono::steady_clock::now();
    timespec c0{}, c1{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
    app::AutopilotResult r = pilot.Run();
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    onCpu += (c1.tv_sec - c0.tv_sec) + (c1.tv_nsec - c0.tv_nsec) * 1e-9;
    if (!r.ok) {
      state.SkipWithError(r.reason.c_str());
      return;
    }
    simulated += game.elapsed() - before;
    wall += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["times_real_time"] = simulated / wall;
  // The share of the wall time the main thread spent off the processor, waiting for a worker's
  // answer or for the kernel to schedule it.
  state.counters["waiting"] = wall > 0 ? 1 - onCpu / wall : 0;
}
BENCHMARK(BM_AutopilotDelivery)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The same as `truckgame --autoplay` runs it: the throwaway data directory's saves are committed
// without fsync, so the figure is the game's own work.
void BM_AutopilotDeliveryThrowaway(benchmark::State& state) {
  SaveFile::SetSyncWrites(false);
  BM_AutopilotDelivery(state);
  SaveFile::SetSyncWrites(true);
}
BENCHMARK(BM_AutopilotDeliveryThrowaway)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
