// Costs that grow with the amount of work: a frame with many static props in view of a camera,
// rewriting every named value of a large save file, destroying many behaviours that each run a
// routine, and the first level load of a fresh process. Each is run at several sizes so that
// the growth shows: a linear cost keeps its per-item figure as N grows.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/App.h"
#include "content/Content.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Routine.h"
#include "engine/SceneCache.h"
#include "engine/Transform.h"
#include "engine/persist/SaveFile.h"
#include "engine/persist/TempDirectory.h"
#include "engine/render/Render.h"

namespace {

using namespace engine;

constexpr double kFrame = 1.0 / 60.0;

// A frame of an engine that holds N props that never move, each a renderer on an object of its
// own, laid out on a grid in front of one camera (about half of them in view). With `moving`, a
// prop in eight moves each frame; with `read`, every renderer's answer is read after each frame,
// as a window's draw lists do.
void FrameWithProps(benchmark::State& state, bool read, bool moving) {
  const int count = static_cast<int>(state.range(0));
  std::vector<MeshRenderer*> props;
  Engine eng;
  eng.AddModule(std::make_unique<RenderModule>(eng));
  GameObject* cam = eng.CreateGameObject("Camera");
  cam->AddComponent<Camera>();
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
  for (int i = 0; i < count; ++i) {
    GameObject* prop = eng.CreateGameObject("Prop");
    prop->transform().SetPosition({static_cast<float>(i % side - side / 2) * 4.0f, 0,
                                   static_cast<float>(i / side - side / 2) * 4.0f});
    props.push_back(prop->AddComponent<MeshRenderer>());
  }
  eng.RunFrame(kFrame);
  eng.RunFrame(kFrame);
  std::size_t seen = 0, frame = 0;
  for (auto _ : state) {
    if (moving)
      for (std::size_t i = frame++ % 8; i < props.size(); i += 8) props[i]->transform().Translate({0, 0, 0.25f});
    eng.RunFrame(kFrame);
    if (read)
      for (const MeshRenderer* r : props) seen += r->isVisible();
  }
  benchmark::DoNotOptimize(seen);
  state.counters["per_prop"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_FrameWithStaticProps(benchmark::State& state) { FrameWithProps(state, false, false); }
BENCHMARK(BM_FrameWithStaticProps)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);
void BM_FrameWithStaticPropsReadEveryFrame(benchmark::State& state) { FrameWithProps(state, true, false); }
BENCHMARK(BM_FrameWithStaticPropsReadEveryFrame)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);
void BM_FrameWithMovingProps(benchmark::State& state) { FrameWithProps(state, false, true); }
BENCHMARK(BM_FrameWithMovingProps)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);
void BM_FrameWithMovingPropsReadEveryFrame(benchmark::State& state) { FrameWithProps(state, true, true); }
BENCHMARK(BM_FrameWithMovingPropsReadEveryFrame)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Every named value of a file of N rewritten through one writer and committed (which merges with
// what the file holds). Without fsync, so the figure is the lookups and the encoding.
void BM_RewriteSaveFile(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  persist::TempDirectory data("truckgame-bench-rewrite");
  Application::SetPersistentDataPath(data.path());
  SaveFile::SetSyncWrites(false);
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("Value" + std::to_string(i));
  {
    SaveFileWriter w = SaveFileWriter::Open("Big.bytes");
    for (int i = 0; i < count; ++i) w.Write(names[i], i);
    w.Commit();
  }
  int round = 0;
  for (auto _ : state) {
    ++round;
    SaveFileWriter w = SaveFileWriter::Open("Big.bytes");
    for (int i = 0; i < count; ++i) w.Write(names[i], i + round);
    w.Commit();
  }
  SaveFile::SetSyncWrites(true);
  state.counters["per_value"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RewriteSaveFile)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

class Ticker final : public Behaviour {
  ENGINE_TYPE(Ticker, Behaviour)
 public:
  long ticks = 0;
  Routine Loop() {
    for (;;) {
      co_await WaitFrames(2);
      ++ticks;
    }
  }
};
ENGINE_DEFINE_TYPE(Ticker)

// N objects, each with a behaviour running a routine, destroyed in one frame; the time is the
// destroy calls and the frame in which they take effect.
void BM_DestroyBehavioursWithRoutines(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Engine eng;
    std::vector<GameObject*> objects;
    for (int i = 0; i < count; ++i) {
      GameObject* go = eng.CreateGameObject("T");
      auto* t = go->AddComponent<Ticker>();
      t->StartCoroutine(t->Loop());
      objects.push_back(go);
    }
    eng.RunFrame(kFrame);
    auto start = std::chrono::steady_clock::now();
    for (GameObject* go : objects) eng.Destroy(go);
    eng.RunFrame(kFrame);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["per_destroy"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DestroyBehavioursWithRoutines)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The level's first load in a process that has loaded nothing yet: each iteration forks, and
// the child launches the game (the menu scene) and then times the level's load until its first
// frame has run. Argument 0: the scene cache starts empty in every child (every document is
// parsed and stored); 1: the cache already holds every document (a player's usual launch).
// Besides the wall time, the child reports its CPU time and page faults over the load.
struct LoadFigures {
  double seconds = -1, cpuSeconds = 0, sysSeconds = 0, minorFaults = 0;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }
double CpuSeconds(const rusage& u) { return Seconds(u.ru_utime) + Seconds(u.ru_stime); }

// Kept out of line so that a profiler can count this call alone (callgrind --toggle-collect).
[[gnu::noinline]] LoadFigures TimedLevelLoad(app::App& game) {
  LoadFigures f;
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  auto start = std::chrono::steady_clock::now();
  bool ok = game.LoadScene(content::kLevelScene);
  auto end = std::chrono::steady_clock::now();
  getrusage(RUSAGE_SELF, &after);
  if (!ok) return f;
  f.seconds = std::chrono::duration<double>(end - start).count();
  f.cpuSeconds = CpuSeconds(after) - CpuSeconds(before);
  f.sysSeconds = Seconds(after.ru_stime) - Seconds(before.ru_stime);
  f.minorFaults = static_cast<double>(after.ru_minflt - before.ru_minflt);
  return f;
}

// `dataDir` empty: a data folder of the child's own, fresh (the player's first launch).
LoadFigures LoadInChild(const std::filesystem::path& cacheDir, const std::filesystem::path& dataDir = {}) {
  LoadFigures f;
  int fds[2];
  if (pipe(fds) != 0) return f;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    {
      SceneCache::SetDirectory(cacheDir);
      persist::TempDirectory data("truckgame-bench-firstload");
      app::LaunchOptions options;
      options.dataDir = dataDir.empty() ? data.path() : dataDir;
      app::App game(options);
      f = TimedLevelLoad(game);
    }
    ssize_t written = write(fds[1], &f, sizeof f);
    _exit(written == sizeof f ? 0 : 1);
  }
  close(fds[1]);
  LoadFigures got;
  ssize_t n = read(fds[0], &got, sizeof got);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return n == sizeof got ? got : LoadFigures{};
}

// Runs one child per iteration and reports the children's own figures.
template <class Load>
void MeasureChildren(benchmark::State& state, Load&& load) {
  double cpu = 0, sys = 0, faults = 0;
  for (auto _ : state) {
    LoadFigures f = load();
    if (f.seconds < 0) {
      state.SkipWithError("the level did not load");
      return;
    }
    cpu += f.cpuSeconds;
    sys += f.sysSeconds;
    faults += f.minorFaults;
    state.SetIterationTime(f.seconds);
  }
  state.counters["child_cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["child_sys_ms"] = benchmark::Counter(sys * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["page_faults"] = benchmark::Counter(faults, benchmark::Counter::kAvgIterations);
}

void BM_FirstLevelLoadFreshProcess(benchmark::State& state) {
  const bool warm = state.range(0) == 1;
  persist::TempDirectory cache("truckgame-bench-cache");
  int round = 0;
  if (warm && LoadInChild(cache.path() / "scenes").seconds < 0) {
    state.SkipWithError("the level did not load");
    return;
  }
  MeasureChildren(state, [&] {
    // Cold: a directory no child has written to yet.
    return LoadInChild(warm ? cache.path() / "scenes" : cache.path() / std::to_string(round++));
  });
}
BENCHMARK(BM_FirstLevelLoadFreshProcess)
    ->ArgName("warm")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The same with the cache warm and a data folder the game has already run in (a returning
// player's launch): the first launch's one-off saves are behind it.
// `load(cacheDir, dataDir)` loads the level once in a process of its own; the first load warms
// the cache and the data folder.
template <class Load>
void MeasureReturningPlayer(benchmark::State& state, Load&& load) {
  persist::TempDirectory cache("truckgame-bench-cache");
  persist::TempDirectory data("truckgame-bench-returning");
  if (load(cache.path() / "scenes", data.path()).seconds < 0) {
    state.SkipWithError("the level did not load");
    return;
  }
  MeasureChildren(state, [&] { return load(cache.path() / "scenes", data.path()); });
}

void BM_FirstLevelLoadReturningPlayer(benchmark::State& state) {
  MeasureReturningPlayer(state, [](const std::filesystem::path& cacheDir, const std::filesystem::path& dataDir) {
    return LoadInChild(cacheDir, dataDir);
  });
}
BENCHMARK(BM_FirstLevelLoadReturningPlayer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

#ifdef TRUCKGAME_BINARY
extern "C" char** environ;

// A returning player's load in a process of its own: the built game, started afresh for each
// iteration, times its own first level load (--time-level-load) and prints it. Unlike a forked
// child it shares no heap pages with a parent, so none of its page faults are copies on write.
LoadFigures LoadInSpawnedGame(const std::filesystem::path& cacheDir, const std::filesystem::path& dataDir) {
  LoadFigures f;
  int fds[2];
  if (pipe(fds) != 0) return f;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).substr(0, 20) != "TRUCKGAME_CACHE_DIR=") env.emplace_back(*e);
  env.push_back("TRUCKGAME_CACHE_DIR=" + cacheDir.string());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = TRUCKGAME_BINARY, mode = "--time-level-load", dataFlag = "--data", data = dataDir.string();
  char* argv[] = {binary.data(), mode.data(), dataFlag.data(), data.data(), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; spawned == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 1;
  if (spawned == 0) waitpid(pid, &status, 0);
  double wall = 0, cpu = 0, sys = 0;
  long faults = 0;
  const std::size_t at = out.find("level load: ");
  if (status != 0 || at == std::string::npos ||
      std::sscanf(out.c_str() + at, "level load: %lf ms wall, %lf ms cpu, %lf ms system, %ld page faults", &wall, &cpu,
                  &sys, &faults) != 4)
    return f;
  f.seconds = wall * 1e-3;
  f.cpuSeconds = cpu * 1e-3;
  f.sysSeconds = sys * 1e-3;
  f.minorFaults = static_cast<double>(faults);
  return f;
}

void BM_FirstLevelLoadSpawnedGame(benchmark::State& state) { MeasureReturningPlayer(state, LoadInSpawnedGame); }
BENCHMARK(BM_FirstLevelLoadSpawnedGame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
#endif

}  // namespace
