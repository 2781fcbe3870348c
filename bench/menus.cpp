// The garage: from the menu's request to the garage's first frame (the scene built from its parsed
// document, its set-up reading the player file and the shown truck's file), and one purchase as
// the garage commits it (its journal, the truck file and the player file), with and without fsync.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/App.h"
#include "content/Content.h"
#include "engine/persist/SaveFile.h"
#include "engine/persist/TempDirectory.h"
#include "menus/PurchaseJournal.h"

namespace {

void BM_GarageOpenToFirstFrame(benchmark::State& state) {
  engine::persist::TempDirectory dir("truckgame-bench-garage");
  app::LaunchOptions options;
  options.dataDir = dir.path();
  app::App game(options);
  // The documents are parsed once, as after the first visit.
  game.LoadScene(content::kGarageScene);
  game.LoadScene(content::kMainMenuScene);
  for (auto _ : state) {
    if (!game.LoadScene(content::kGarageScene)) state.SkipWithError("the garage did not load");
    state.PauseTiming();
    game.LoadScene(content::kMainMenuScene);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GarageOpenToFirstFrame)->Unit(benchmark::kMicrosecond);

void BM_PurchaseCommit(benchmark::State& state) {
  engine::persist::TempDirectory dir("truckgame-bench-purchase");
  app::LaunchOptions options;
  options.dataDir = dir.path();
  app::App game(options);  // the first-run files of a fresh install
  engine::SaveFile::SetSyncWrites(state.range(0) != 0);
  int n = 0;
  for (auto _ : state) {
    ++n;
    tg::Purchase p;
    p.truck = 0;
    p.truckValues = {{"Speed", 40 + n}, {"Power", 35},        {"Brake", 40},
                     {"SpeedUpgrade", n}, {"PowerUpgrade", 0}, {"BrakeUpgrade", 0}};
    p.playerValues = {{"Cash", 1'000'000 - n}};
    tg::CommitPurchase(p);
  }
  engine::SaveFile::SetSyncWrites(true);
}
BENCHMARK(BM_PurchaseCommit)->Arg(1)->Arg(0)->ArgName("fsync")->Unit(benchmark::kMillisecond);

}  // namespace
