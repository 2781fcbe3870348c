// Engine dispatch: the cost of one Update call in a frame of 10,000 behaviours, and of resuming
// a waiting routine.
#include <benchmark/benchmark.h>

#include "engine/Engine.h"
#include "engine/Routine.h"

namespace {

using namespace engine;

class Counter final : public Behaviour {
  ENGINE_TYPE(Counter, Behaviour)
 public:
  int ticks = 0;
  void Update() override { ++ticks; }
};
ENGINE_DEFINE_TYPE(Counter)

void BM_UpdateDispatch(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Engine eng;
  for (int i = 0; i < count; ++i) eng.CreateGameObject("B")->AddComponent<Counter>();
  eng.RunFrame(1.0 / 60);  // Start everyone
  for (auto _ : state) eng.RunFrame(1.0 / 60);
  state.SetItemsProcessed(state.iterations() * count);
  // Seconds per Update call (shown with an SI prefix, "n" for nanoseconds).
  state.counters["per_update"] = benchmark::Counter(
      count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UpdateDispatch)->Arg(10000)->Unit(benchmark::kMicrosecond);

class Waiter final : public Behaviour {
  ENGINE_TYPE(Waiter, Behaviour)
 public:
  long resumes = 0;
  Routine Loop() {
    for (;;) {
      co_await NextFrame();
      ++resumes;
    }
  }
};
ENGINE_DEFINE_TYPE(Waiter)

void BM_RoutineResume(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Engine eng;
  std::vector<Waiter*> waiters;
  for (int i = 0; i < count; ++i) {
    auto* w = eng.CreateGameObject("W")->AddComponent<Waiter>();
    w->StartCoroutine(w->Loop());
    waiters.push_back(w);
  }
  eng.RunFrame(1.0 / 60);
  for (auto _ : state) eng.RunFrame(1.0 / 60);
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["per_resume"] = benchmark::Counter(
      count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RoutineResume)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The frame's fixed cost with nothing to run, to subtract from the figures above.
void BM_EmptyFrame(benchmark::State& state) {
  Engine eng;
  for (auto _ : state) eng.RunFrame(1.0 / 60);
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kNanosecond);

}  // namespace
