// The window's frame: building the draw lists from the level (no GL, with 500 objects and a
// count of allocations), and whole frames at 1280x720 in the menu and in the level while
// driving, drawn by the GL renderer (run under Xvfb for Mesa's software renderer; without a
// display those are skipped).
#include <benchmark/benchmark.h>

#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <ctime>

#include "app/App.h"
#include "app/WindowHost.h"
#include "app/WindowStyle.h"
#include "content/Content.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/gfx/DrawLists.h"
#include "engine/gfx/Font.h"
#include "engine/persist/TempDirectory.h"
#include "engine/render/Render.h"
#include "engine/vehicle/VehicleController.h"

namespace {
std::atomic<long>& gAllocations = bench::allocations;
}  // namespace

namespace {

using namespace engine;

constexpr double kFrame = 1.0 / 60.0;
constexpr int kObjects = 500;

/// Scenery boxes added until the level has `count` active objects.
void FillTo(Engine& engine, std::size_t count) {
  Material* material = RenderModule::Of(engine)->GetMaterial("Building");
  std::size_t active = 0;
  for (const auto& go : engine.objects()) active += go->activeInHierarchy() && !go->isTemplate();
  for (std::size_t i = active; i < count; ++i) {
    GameObject* go = engine.CreateGameObject("BenchBox");
    go->transform().SetPosition({static_cast<float>((i % 20) * 15) - 150.f, 0, -700.f - static_cast<float>(i / 20) * 15});
    auto* r = go->AddComponent<MeshRenderer>();
    r->material = Ref<Material>(material);
    r->size = {4, 6, 4};
    r->center = {0, 3, 0};
  }
}

void Drive(app::App& game) {
  if (VehicleController* truck = VehicleController::Player()) {
    truck->fuel = 1;
    truck->HoldInput(0.4f, 0.15f);
  }
  game.RunFrames(120);
}

void BM_BuildDrawListsLevel500(benchmark::State& state) {
  persist::TempDirectory data{"truckgame-bench-window"};
  app::LaunchOptions options;
  options.dataDir = data.path();
  app::App game(options);
  app::ApplyMaterialStyle(game.engine());
  game.LoadScene(content::kLevelScene);
  game.RunFrames(150);
  FillTo(game.engine(), kObjects);
  Drive(game);
  gfx::Font font;
  font.LoadDefault();
  gfx::FrameBuilder builder(font);
  app::ApplySpriteStyle(builder);
  for (int i = 0; i < 10; ++i) builder.Build(game.engine(), 1280, 720);  // lists at their size
  const long before = gAllocations.load();
  for (auto _ : state) {
    builder.Build(game.engine(), 1280, 720);
    benchmark::DoNotOptimize(builder.ui.data());
  }
  const long buildAllocations = gAllocations.load() - before;
  // An engine frame and a build together, as the window runs them: does the level allocate?
  const long framesBefore = gAllocations.load();
  constexpr int kFrames = 600;
  for (int i = 0; i < kFrames; ++i) {
    game.engine().RunFrame(kFrame);
    builder.Build(game.engine(), 1280, 720);
  }
  const long frameAllocations = gAllocations.load() - framesBefore;  // before the counters' nodes
  state.counters["objects"] = static_cast<double>(builder.stats.objects);
  state.counters["renderers"] = static_cast<double>(builder.stats.renderers);
  state.counters["instances"] = static_cast<double>(builder.boxes.size() + builder.translucent.size() + builder.wheels.size());
  state.counters["ui_vertices"] = static_cast<double>(builder.ui.size());
  state.counters["allocs/build"] = static_cast<double>(buildAllocations) / static_cast<double>(state.iterations());
  state.counters["allocs/frame+build"] = static_cast<double>(frameAllocations) / kFrames;
}
BENCHMARK(BM_BuildDrawListsLevel500)->Unit(benchmark::kMicrosecond);

double ProcessCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

/// Whole window frames: input, the engine frame, the draw lists, GL and the swap.
void WindowFrames(benchmark::State& state, bool level) {
  persist::TempDirectory data{"truckgame-bench-window"};
  app::WindowHostOptions options;
  options.launch.dataDir = data.path();
  options.width = 1280;
  options.height = 720;
  options.vsync = false;
  app::WindowHost host(options);
  std::string error;
  if (!host.Open(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  if (level) {
    host.app().LoadScene(content::kLevelScene);
    for (int i = 0; i < 150; ++i) host.Frame(kFrame);
    // Laps of a tight circle on the yard: the truck keeps driving (a wider one ends at a wall
    // within seconds) and crosses no trigger.
    if (VehicleController* truck = VehicleController::Player()) truck->HoldInput(0.3f, 1.f);
  }
  // Settled: the start-up's advert loads and analytics events, the start message and the grid
  // cells the truck drives through are behind, so the frames measured are the running game's.
  for (int i = 0; i < 900; ++i) host.Frame(kFrame);
  double build = 0, engineMs = 0, draw = 0;
  const long before = gAllocations.load();
  const long threadBefore = bench::threadAllocations;
  // Every thread of the process: the rasterizer's threads do the fill work the main thread hands
  // them, so this is what a frame costs the machine, whatever else runs on it.
  const double processBefore = ProcessCpuMs();
  for (auto _ : state) {
    if (VehicleController* truck = VehicleController::Player()) truck->fuel = 1;
    host.Frame(kFrame);
    const app::WindowFrameStats f = host.lastFrame();
    build += f.buildMs;
    engineMs += f.engineMs;
    draw += f.drawMs;
  }
  // Read before the counters below are set: each one is a map node.
  const long allocated = gAllocations.load() - before;
  const long threadAllocated = bench::threadAllocations - threadBefore;
  const double processMs = ProcessCpuMs() - processBefore;
  const double n = static_cast<double>(state.iterations());
  const app::WindowFrameStats f = host.lastFrame();
  state.counters["draw_calls"] = f.drawCalls;
  state.counters["ui_fill_screens"] = f.uiFill;
  state.counters["views"] = f.views;
  state.counters["objects"] = static_cast<double>(f.objects);
  state.counters["engine_ms"] = engineMs / n;
  state.counters["lists_ms"] = build / n;
  state.counters["gl_ms"] = draw / n;
  state.counters["process_cpu_ms"] = processMs / n;
  state.counters["allocs/frame"] = static_cast<double>(allocated) / n;
  state.counters["main_allocs/frame"] = static_cast<double>(threadAllocated) / n;
  state.counters["fps"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
}

void BM_WindowFrameMenu(benchmark::State& state) { WindowFrames(state, false); }
void BM_WindowFrameLevelDriving(benchmark::State& state) { WindowFrames(state, true); }
BENCHMARK(BM_WindowFrameMenu)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowFrameLevelDriving)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
