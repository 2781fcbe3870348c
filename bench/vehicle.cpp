// The physics phase of a level: a driving truck with its hitched trailer among 30 trigger zones.
// Reported per iteration: the physics step alone, and a whole frame (FixedUpdate of truck and
// trailer, the step, the rest of the frame), each with the heap allocations it made.
#include <benchmark/benchmark.h>

#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "engine/Engine.h"
#include "engine/physics/Physics.h"
#include "engine/vehicle/TrailerController.h"
#include "engine/vehicle/VehicleController.h"

namespace {
std::atomic<long>& gAllocations = bench::allocations;
}  // namespace

namespace {

using namespace engine;

class ZoneScript final : public Behaviour {
  ENGINE_TYPE(ZoneScript, Behaviour)
 public:
  // Net count: an enter adds one and an exit takes one away, so it returns to zero once every
  // collider that entered has left.
  int contacts = 0;
  void OnTriggerEnter(Collider&) override { ++contacts; }
  void OnTriggerExit(Collider&) override { --contacts; }
};
ENGINE_DEFINE_TYPE(ZoneScript)

struct Level {
  Engine eng;
  // Not owned: the engine takes the module, and this pointer lets a benchmark step it directly.
  PhysicsModule* physics = nullptr;

  Level() {
    auto module = std::make_unique<PhysicsModule>();
    // Taken before the move, which leaves the unique_ptr empty but the module at the same address.
    physics = module.get();
    eng.AddModule(std::move(module));
    GameObject* truckObject = eng.CreateGameObject("Truck");
    Rigidbody* truckBody = truckObject->AddComponent<Rigidbody>();
    auto* truck = truckObject->AddComponent<VehicleController>();
    truck->engineRunning = true;
    truck->HoldInput(1, 0.15f);  // a wide circle through the zones
    // Centres lie 1.5 apart, the depth of each box, so the four abut: z = 0, 1.5, 3 and 4.5 cover
    // -0.75 to 5.25.
    for (int i = 0; i < 4; ++i) {
      GameObject* part = eng.CreateGameObject("Part", &truckObject->transform());
      part->transform().SetLocalPosition({0, 1, i * 1.5f});
      part->AddComponent<BoxCollider>()->size = {2.5f, 2, 1.5f};
    }
    GameObject* trailerObject = eng.CreateGameObject("Trailer", &truckObject->transform());
    trailerObject->AddComponent<Rigidbody>();
    trailerObject->AddComponent<ConfigurableJoint>()->connectedBody = truckBody;
    trailerObject->AddComponent<TrailerController>();
    for (int i = 0; i < 6; ++i) {
      GameObject* part = eng.CreateGameObject("Part", &trailerObject->transform());
      // Boxes again abut, running backwards: centres from z = -1 to -9, each 1.6 deep.
      part->transform().SetLocalPosition({0, 1.5f, -1.f - i * 1.6f});
      part->AddComponent<BoxCollider>()->size = {2.5f, 3, 1.6f};
    }
    for (int i = 0; i < 30; ++i) {
      GameObject* zone = eng.CreateGameObject("Zone");
      // Six columns by five rows, 12 apart. The row uses integer division: i = 29 gives column 5,
      // row 4, so x = 30 and z = 18.
      zone->transform().SetPosition({(i % 6) * 12.f - 30, 0, (i / 6) * 12.f - 30});
      zone->transform().SetRotation(Euler(0, i * 17.f, 0));
      auto* box = zone->AddComponent<BoxCollider>();
      box->isTrigger = true;
      box->size = {4, 3, 6};
      zone->AddComponent<ZoneScript>();
    }
    // Two simulated seconds, run in the constructor so that neither benchmark times or counts
    // them.
    for (int i = 0; i < 120; ++i) eng.RunFrame(1.0 / 60);  // warmed up and moving
  }
};

void BM_PhysicsStep(benchmark::State& state) {
  Level level;
  // Read after the level is built, so its set-up allocations stay out of the difference.
  long before = gAllocations.load();
  for (auto _ : state) level.physics->OnPhysics(1.f / 60);
  // The right side of the assignment is evaluated first, so the map node made for this counter is
  // not counted. kAvgIterations divides the total by the iterations.
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(gAllocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PhysicsStep)->Unit(benchmark::kMicrosecond);

void BM_DrivingFrame(benchmark::State& state) {
  Level level;
  long before = gAllocations.load();
  for (auto _ : state) level.eng.RunFrame(1.0 / 60);
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(gAllocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DrivingFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
