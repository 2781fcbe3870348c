// What a save costs the game: committing the player's file (with and without fsync), flushing the
// preference store, and reading a value back.
#include <benchmark/benchmark.h>

#include "engine/Application.h"
#include "engine/persist/Preferences.h"
#include "engine/persist/SaveFile.h"
#include "engine/persist/TempDirectory.h"

namespace engine {
namespace {

/// A fresh persistent data directory for one benchmark, left as it was found afterwards.
class ScratchData {
 public:
  ScratchData() : old_(Application::persistentDataPath()) {
    Application::SetPersistentDataPath(dir_.path());
    Preferences::Reload();
  }
  ~ScratchData() {
    SaveFile::SetSyncWrites(true);
    Application::SetPersistentDataPath(old_);
    Preferences::Reload();
  }

 private:
  std::filesystem::path old_;
  persist::TempDirectory dir_{"bench-persist"};
};

void CommitPlayerData(int32_t cash) {
  SaveFileWriter w = SaveFileWriter::Open("PlayerData.bytes");
  w.Write("LastPosition", TransformData{{412.75f, 3.5f, -1287.125f}, AngleAxis(37.5f, Vec3::up), Vec3::one});
  w.Write("Cash", cash);
  w.Write("Experience", int32_t{8675});
  w.Write("SelectedVehicle", int32_t{2});
  w.Write("Level", int32_t{12});
  w.Commit();
}

void BM_CommitPlayerData(benchmark::State& state) {
  ScratchData data;
  SaveFile::SetSyncWrites(state.range(0) != 0);
  CommitPlayerData(0);  // the commits below merge into an existing file, as in the game
  int32_t cash = 0;
  for (auto _ : state) CommitPlayerData(++cash);
}
BENCHMARK(BM_CommitPlayerData)->ArgName("fsync")->Arg(1)->Arg(0)->UseRealTime();

void BM_PreferencesFlush(benchmark::State& state) {
  ScratchData data;
  for (int i = 0; i < 10; ++i) Preferences::SetInt("Counter" + std::to_string(i), i);
  for (int i = 0; i < 3; ++i) Preferences::SetFloat("Volume" + std::to_string(i), 0.5f);
  Preferences::SetString("PlayerName", "Zoë");
  Preferences::SetString("LastLevel", "Harbour");
  Preferences::Save();
  int changed = 0;
  for (auto _ : state) {
    Preferences::SetInt("Counter0", ++changed);  // dirty, so the save really writes
    Preferences::Save();
  }
}
BENCHMARK(BM_PreferencesFlush)->UseRealTime();

void BM_ReadPlayerDataValue(benchmark::State& state) {
  ScratchData data;
  CommitPlayerData(152340);
  for (auto _ : state) benchmark::DoNotOptimize(SaveFileReader::Open("PlayerData.bytes").ReadInt("Cash"));
}
BENCHMARK(BM_ReadPlayerDataValue);

}  // namespace
}  // namespace engine
