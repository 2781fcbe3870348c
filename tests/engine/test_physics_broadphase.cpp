// The step's grid and its reuse of last step's pairs against the plain rule, checked pair by pair
// over a world that keeps changing: moves, resizes, kind changes, bodies coming and going,
// disabling, destroying, creating, and colliders too large or too far for the grid's cells.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/physics/Physics.h"
#include "tests/engine/support/Probe.h"

namespace broadphasetest {
namespace {

using engine::BoxCollider;
using engine::Collider;
using engine::GameObject;
using engine::PhysicsModule;
using engine::Rigidbody;
using engine::SphereCollider;
using engine::Vector3;

class BroadPhaseTest : public coretest::EngineTest, public testing::WithParamInterface<unsigned> {
 protected:
  BroadPhaseTest() {
    auto module = std::make_unique<PhysicsModule>();
    physics = module.get();
    engine.AddModule(std::move(module));
  }

  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng); }

  void Spawn(GameObject* parent = nullptr) {
    GameObject* go = Make("Prop" + std::to_string(objects.size()), parent);
    go->transform().SetLocalPosition({Uniform(-80, 80), Uniform(-2, 2), Uniform(-80, 80)});
    go->transform().SetLocalRotation(engine::Euler(Chance(0.2) ? Uniform(0, 40) : 0, Uniform(0, 360), 0));
    Collider* c;
    if (Chance(0.3)) {
      auto* sphere = go->AddComponent<SphereCollider>();
      sphere->radius = Uniform(0.3f, 6);
      c = sphere;
    } else {
      auto* box = go->AddComponent<BoxCollider>();
      box->size = {Uniform(0.5f, 12), Uniform(0.5f, 4), Uniform(0.5f, 12)};
      c = box;
    }
    c->isTrigger = Chance(0.5);
    c->seenByTriggers = !Chance(0.1);
    if (Chance(0.25)) go->AddComponent<Rigidbody>()->isKinematic = Chance(0.5);
    objects.push_back(go);
  }

  void Mutate() {
    for (std::size_t i = 0; i < objects.size(); ++i) {
      GameObject* go = objects[i].get();
      if (!go) continue;
      Collider* c = go->GetComponent<Collider>();
      if (!c) continue;
      if (Chance(0.05)) go->transform().Translate({Uniform(-6, 6), 0, Uniform(-6, 6)}, engine::Transform::Space::World);
      if (Chance(0.01)) go->transform().SetPosition({Uniform(-80, 80), 0, Uniform(-80, 80)});
      if (Chance(0.01)) go->transform().Rotate({0, Uniform(0, 90), 0});
      if (Chance(0.01)) go->transform().SetLocalScale(Vector3(Uniform(0.5f, 2)));
      if (Chance(0.01)) c->center = {Uniform(-2, 2), 0, Uniform(-2, 2)};
      if (Chance(0.01)) c->isTrigger = !c->isTrigger;
      if (Chance(0.01)) c->seenByTriggers = !c->seenByTriggers;
      if (Chance(0.01)) c->SetEnabled(!c->enabled());
      if (Chance(0.005)) go->SetActive(!go->activeSelf());
      if (Chance(0.005)) {
        // At once: a body whose destroy waits for the end of the frame still counts in its step.
        if (Rigidbody* body = go->GetComponent<Rigidbody>())
          engine.DestroyImmediate(body);
        else
          go->AddComponent<Rigidbody>();
      }
      if (Chance(0.005)) engine.Destroy(go);
      if (Chance(0.003) && objects[(i + 1) % objects.size()])
        go->transform().SetParent(&objects[(i + 1) % objects.size()]->transform(), true);
    }
    if (Chance(0.3)) Spawn();
  }

  /// Every pair the plain rule gives is reported and nothing else.
  void ExpectPairsAsThePlainRule(int frame) {
    std::vector<Collider*> live;
    for (auto& ref : objects)
      if (GameObject* go = ref.get())
        for (Collider* c : go->GetComponents<Collider>())
          if (c->isActiveAndEnabled()) live.push_back(c);
    std::size_t expected = 0;
    for (Collider* t : live) {
      if (!t->isTrigger) continue;
      for (Collider* s : live) {
        if (s->isTrigger || !s->seenByTriggers) continue;
        const bool body = t->attachedRigidbody() || s->attachedRigidbody();
        const bool pair = body && Collider::Overlap(*t, *s);
        expected += pair;
        ASSERT_EQ(physics->Touching(*t, *s), pair)
            << "frame " << frame << ": " << t->gameObject().name << " / " << s->gameObject().name;
      }
    }
    EXPECT_EQ(physics->pairCount(), expected) << "frame " << frame;
  }

  PhysicsModule* physics = nullptr;
  std::mt19937 rng{GetParam()};
  std::vector<engine::Ref<GameObject>> objects;
};

TEST_P(BroadPhaseTest, PairsAreThoseOfThePlainRuleWhileTheWorldChanges) {
  for (int i = 0; i < 150; ++i) Spawn();
  // A trigger over the whole world with a body, one far outside the cells, and a solid that
  // reaches across everything.
  GameObject* huge = Make("Huge");
  huge->AddComponent<Rigidbody>()->isKinematic = true;
  auto* hugeBox = huge->AddComponent<BoxCollider>();
  hugeBox->isTrigger = true;
  hugeBox->size = {1e6f, 10, 1e6f};
  objects.push_back(huge);
  GameObject* far = Make("Far");
  far->transform().SetPosition({3e9f, 0, -3e9f});
  far->AddComponent<BoxCollider>()->isTrigger = true;
  objects.push_back(far);
  GameObject* wide = Make("Wide");
  wide->AddComponent<BoxCollider>()->size = {400, 2, 400};
  objects.push_back(wide);

  for (int frame = 0; frame < 200; ++frame) {
    Frames(1);
    ExpectPairsAsThePlainRule(frame);
    if (HasFatalFailure()) return;
    Mutate();
  }
}

// A collider that moves a little each step keeps its place in the grid while its box stays in
// the cells it covers; one whose edge reaches the next cell, to the bit, must be found there.
TEST_P(BroadPhaseTest, ABoxCreepingOverCellEdgesMeetsWhatLiesJustBeyondThem) {
  GameObject* mover = Make("Mover");
  mover->AddComponent<Rigidbody>()->isKinematic = true;
  auto* moverBox = mover->AddComponent<BoxCollider>();
  moverBox->isTrigger = true;
  objects.push_back(mover);
  // Markers that touch the mover's path only beyond a cell edge (cells are 16 m), on both sides
  // of zero, along x and along z.
  for (float edge : {-32.f, -16.f, 0.f, 16.f, 32.f}) {
    for (int axis = 0; axis < 2; ++axis) {
      for (float side : {-0.5f, 0.5f}) {
        GameObject* go = Make("Marker" + std::to_string(objects.size()));
        const float along = edge + side;
        go->transform().SetPosition(axis == 0 ? Vector3{along, 0, 40} : Vector3{40, 0, along});
        go->AddComponent<BoxCollider>();
        objects.push_back(go);
      }
    }
  }
  // Steps of exact binary fractions from four starting points, so that the mover's edges land on
  // the cell edges exactly in some sweeps and between them in others; there and back.
  int frame = 0;
  for (float offset : {0.f, 0.125f, 0.25f, 0.375f}) {
    for (int axis = 0; axis < 2; ++axis) {
      for (float way : {1.f, -1.f}) {
        for (float step = 0; step <= 320; ++step) {
          const float at = way * (-40 + offset + step * 0.25f);
          // A metre wide: its edges fall on at - 0.5 and at + 0.5.
          mover->transform().SetPosition(axis == 0 ? Vector3{at, 0, 40} : Vector3{40, 0, at});
          Frames(1);
          ExpectPairsAsThePlainRule(frame++);
          if (HasFatalFailure()) return;
        }
      }
    }
    // Out of the cells and back: a position that is not a number has no cells.
    mover->transform().SetPosition({std::numeric_limits<float>::quiet_NaN(), 0, 40});
    Frames(1);
    ExpectPairsAsThePlainRule(frame++);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Worlds, BroadPhaseTest, testing::Values(1u, 2u, 20261223u));

}  // namespace
}  // namespace broadphasetest
