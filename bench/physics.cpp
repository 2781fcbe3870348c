// The physics step's pair search at scale: N props on a jittered grid of constant density, half of
// them trigger volumes and half solids, every fourth solid carrying a kinematic body (a parked
// trailer, a barrier) so that some trigger pairs really form. Reported per frame; the props keep
// still, as scenery does, so every frame repeats the same search.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "engine/Engine.h"
#include "engine/physics/Physics.h"

namespace {

using namespace engine;

class PropScript final : public Behaviour {
  ENGINE_TYPE(PropScript, Behaviour)
 public:
  int contacts = 0;
  void OnTriggerEnter(Collider&) override { ++contacts; }
  void OnTriggerExit(Collider&) override { --contacts; }
};
ENGINE_DEFINE_TYPE(PropScript)

/// A small fixed generator: the layout is the same in every run and every build.
struct Lcg {
  std::uint32_t state;
  float Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.f;
  }
};

struct Props {
  Engine eng;
  explicit Props(int n) {
    eng.AddModule(std::make_unique<PhysicsModule>());
    Lcg rng{12345};
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    constexpr float kSpacing = 8;  // metres between grid points: the density stays the same for every N
    for (int i = 0; i < n; ++i) {
      GameObject* go = eng.CreateGameObject(i % 2 ? "Solid" : "Trigger");
      float x = (i % side) * kSpacing + rng.Next() * 4 - 2;
      float z = (i / side) * kSpacing + rng.Next() * 4 - 2;
      go->transform().SetPosition({x, 0, z});
      go->transform().SetRotation(Euler(0, rng.Next() * 90, 0));
      auto* box = go->AddComponent<BoxCollider>();
      box->size = {2 + rng.Next() * 4, 3, 2 + rng.Next() * 4};
      box->center = {0, 1.5f, 0};
      box->isTrigger = i % 2 == 0;
      if (i % 8 == 1) go->AddComponent<Rigidbody>()->isKinematic = true;
      if (box->isTrigger) go->AddComponent<PropScript>();
    }
    for (int i = 0; i < 3; ++i) eng.RunFrame(1.0 / 60);
  }
};

void BM_TriggersAmongSolids(benchmark::State& state) {
  Props props(static_cast<int>(state.range(0)));
  for (auto _ : state) props.eng.RunFrame(1.0 / 60);
  state.counters["per prop"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                                 benchmark::Counter::kInvert);
}
BENCHMARK(BM_TriggersAmongSolids)->ArgName("props")->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The same props standing still while one body drives through them, as the level's truck does:
// the step looks only at what moved, so the cost should not grow with the props that stand.
void BM_OneBodyAmongStandingProps(benchmark::State& state) {
  Props props(static_cast<int>(state.range(0)));
  GameObject* go = props.eng.CreateGameObject("Mover");
  go->AddComponent<Rigidbody>()->isKinematic = true;
  go->AddComponent<BoxCollider>()->size = {2.5f, 3, 8};
  for (int i = 0; i < 3; ++i) props.eng.RunFrame(1.0 / 60);
  float x = 0;
  for (auto _ : state) {
    // Back and forth over the first 200 m of the field, half a metre a frame.
    x = x >= 200 ? 0 : x + 0.5f;
    go->transform().SetPosition({x, 0, 12});
    props.eng.RunFrame(1.0 / 60);
  }
}
BENCHMARK(BM_OneBodyAmongStandingProps)->ArgName("props")->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace
