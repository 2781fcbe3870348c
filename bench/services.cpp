// The services: an analytics call made before the service is ready (normalised and queued), one
// made once it is ready (normalised and appended to the sink's file), and the whole launch with
// every service started, up to the menu's first frame.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/App.h"
#include "engine/persist/TempDirectory.h"
#include "services/FirebaseAnalyticsManager.h"
#include "services/FirebaseManager.h"

namespace {

using tg::FirebaseAnalyticsManager;

void BM_AnalyticsCallQueued(benchmark::State& state) {
  engine::persist::TempDirectory data("truckgame-bench-services");
  app::LaunchOptions options;
  options.dataDir = data.path();
  app::App game(options);  // no further frame: the service's answer is never delivered
  if (tg::FirebaseManager::IsInitialised()) state.SkipWithError("the service became ready");
  std::int32_t n = 0;
  std::int64_t sinceClear = 0;
  for (auto _ : state) {
    FirebaseAnalyticsManager::LogEvent("Interstitial Ad Load Failed", "error", n++);
    if (++sinceClear == 100000) {
      // Keep the queue's memory bounded on long runs.
      state.PauseTiming();
      tg::FirebaseManager::ResetStatics();
      tg::FirebaseManager::instance = game.engine().FindObjectOfType<tg::FirebaseManager>(true);
      sinceClear = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_AnalyticsCallQueued);

void BM_AnalyticsCallDelivered(benchmark::State& state) {
  engine::persist::TempDirectory data("truckgame-bench-services");
  app::LaunchOptions options;
  options.dataDir = data.path();
  app::App game(options);
  game.RunFrames(3);
  if (!tg::FirebaseManager::CanSendNow()) state.SkipWithError("the service is not ready");
  std::int32_t n = 0;
  for (auto _ : state) FirebaseAnalyticsManager::LogEvent("Interstitial Ad Load Failed", "error", n++);
}
BENCHMARK(BM_AnalyticsCallDelivered);

// A player's usual launch: the data directory holds an earlier run's files. With range 1 it is a
// fresh install instead, whose first-run writer commits every save file with fsync first.
void BM_LaunchToMenuFirstFrame(benchmark::State& state) {
  const bool fresh = state.range(0) != 0;
  std::filesystem::path base = std::filesystem::temp_directory_path() / "truckgame-bench-launch";
  std::filesystem::remove_all(base);
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    app::LaunchOptions options;
    options.dataDir = fresh ? base / std::to_string(run++) : base / "installed";
    if (!fresh && run++ == 0) app::App first(options);
    state.ResumeTiming();
    auto game = std::make_unique<app::App>(options);
    state.PauseTiming();
    game.reset();
    state.ResumeTiming();
  }
  std::filesystem::remove_all(base);
}
BENCHMARK(BM_LaunchToMenuFirstFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
