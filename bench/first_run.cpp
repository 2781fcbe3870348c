// The whole first-run write of a fresh install: the first-run writer of the menu scene runs on
// an empty data directory (every truck file, the game and settings files, the player file, the
// payout-doubling entry and the preference flush), with fsync.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "content/Content.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/Scene.h"
#include "engine/persist/Preferences.h"
#include "engine/persist/SaveFile.h"

namespace {

void BM_FirstRunWrite(benchmark::State& state) {
  content::RegisterContent();
  std::filesystem::path base = std::filesystem::temp_directory_path() / "truckgame-bench-first-run";
  engine::SaveFile::SetSyncWrites(state.range(0) != 0);
  engine::Engine eng;
  const nlohmann::json* menu = eng.scenes().Document("scenes/MainMenu.json");
  if (!menu) {
    state.SkipWithError("menu scene missing");
    return;
  }
  // Only the first-run writer's object, as the menu scene configures it.
  nlohmann::json only = {{"objects", nlohmann::json::array()}};
  for (auto& o : (*menu)["objects"])
    if (o.value("name", "") == "SaveData") only["objects"].push_back(o);
  const nlohmann::json* doc = &only;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::path dir = base / std::to_string(run++);
    std::filesystem::remove_all(dir);
    engine::Application::SetPersistentDataPath(dir);
    engine::Preferences::Reload();
    state.ResumeTiming();
    eng.scenes().Build(*doc, engine::SceneId{0}, nullptr, "MainMenu");
    state.PauseTiming();
    for (engine::GameObject* root : eng.Roots()) eng.DestroyImmediate(root);
    state.ResumeTiming();
  }
  std::filesystem::remove_all(base);
  engine::SaveFile::SetSyncWrites(true);
}
BENCHMARK(BM_FirstRunWrite)->Arg(1)->Arg(0)->ArgName("fsync")->Unit(benchmark::kMillisecond);

}  // namespace
