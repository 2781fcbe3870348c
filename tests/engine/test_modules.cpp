// Looking up an engine's modules by type: the answer is kept between calls, so it must follow
// modules added later, other engines (also one built where an earlier one lived) and shutdown.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Engine.h"

namespace {

using engine::Engine;
using engine::EngineModule;

struct First : EngineModule {};
struct Second : EngineModule {};
struct DerivedFromFirst : First {};

TEST(EngineModulesTest, LookupsFollowModulesAddedLaterAndOtherEngines) {
  std::optional<Engine> one(std::in_place);
  EXPECT_EQ(one->GetModule<First>(), nullptr);
  EXPECT_EQ(one->GetModule<Second>(), nullptr);
  auto first = std::make_unique<First>();
  First* firstPtr = first.get();
  one->AddModule(std::move(first));
  EXPECT_EQ(one->GetModule<First>(), firstPtr);
  EXPECT_EQ(one->GetModule<First>(), firstPtr);
  EXPECT_EQ(one->GetModule<Second>(), nullptr);
  auto second = std::make_unique<Second>();
  Second* secondPtr = second.get();
  one->AddModule(std::move(second));
  EXPECT_EQ(one->GetModule<Second>(), secondPtr);
  EXPECT_EQ(one->GetModule<First>(), firstPtr);

  {
    Engine other;
    auto derived = std::make_unique<DerivedFromFirst>();
    First* derivedPtr = derived.get();
    other.AddModule(std::move(derived));
    EXPECT_EQ(other.GetModule<First>(), derivedPtr);  // found through its base, as a cast would
    EXPECT_EQ(other.GetModule<Second>(), nullptr);
    EXPECT_EQ(one->GetModule<First>(), firstPtr);
    EXPECT_EQ(other.GetModule<First>(), derivedPtr);
  }

  // An engine built in the same storage as the one before it starts with no modules.
  one.reset();
  one.emplace();
  EXPECT_EQ(one->GetModule<First>(), nullptr);
  EXPECT_EQ(one->GetModule<Second>(), nullptr);
}

// Each phase hook a module overrides is called every frame, in the order the modules were added,
// also once a phase's default hooks have been left out; a module added during a phase is called in
// that phase.
struct Journal {
  std::vector<std::string> calls;
};

struct Recorder : EngineModule {
  Recorder(Journal& j, std::string n) : journal(j), name(std::move(n)) {}
  Journal& journal;
  std::string name;
  void Note(const char* phase) { journal.calls.push_back(name + "." + phase); }
};

struct InputAndEnd : Recorder {
  using Recorder::Recorder;
  void OnInput() override { Note("Input"); }
  void OnEndOfFrame() override { Note("End"); }
};

struct AfterUpdateOnly : Recorder {
  using Recorder::Recorder;
  void OnAfterUpdate() override { Note("After"); }
};

struct AddsOneInPhysics : Recorder {
  using Recorder::Recorder;
  Engine* engine = nullptr;
  bool added = false;
  void OnPhysics(float) override {
    Note("Physics");
    if (!added) {
      added = true;
      engine->AddModule(std::make_unique<AfterUpdateOnly>(journal, "late"));
    }
  }
};

struct PhysicsOnly : Recorder {
  using Recorder::Recorder;
  void OnPhysics(float) override { Note("Physics"); }
};

TEST(EngineModulesTest, OverriddenHooksRunEveryFrameInOrderAndDefaultsDropOut) {
  Journal j;
  Engine engine;
  engine.AddModule(std::make_unique<InputAndEnd>(j, "a"));
  engine.AddModule(std::make_unique<AfterUpdateOnly>(j, "b"));
  engine.AddModule(std::make_unique<InputAndEnd>(j, "c"));
  auto adder = std::make_unique<AddsOneInPhysics>(j, "d");
  adder->engine = &engine;
  engine.AddModule(std::move(adder));
  const std::vector<std::string> first{"a.Input", "c.Input", "d.Physics", "b.After", "late.After", "a.End", "c.End"};
  const std::vector<std::string> later = first;
  for (int frame = 0; frame < 4; ++frame) {
    j.calls.clear();
    engine.RunFrame(1.0 / 60);
    EXPECT_EQ(j.calls, frame == 0 ? first : later) << "frame " << frame;
  }
  // A stopped game has no physics phase; the others run as before.
  j.calls.clear();
  engine.RunFrame(0);
  EXPECT_EQ(j.calls, (std::vector<std::string>{"a.Input", "c.Input", "b.After", "late.After", "a.End", "c.End"}));
  // A module added between frames takes part from the next frame on.
  engine.AddModule(std::make_unique<PhysicsOnly>(j, "e"));
  for (int frame = 0; frame < 2; ++frame) {
    j.calls.clear();
    engine.RunFrame(1.0 / 60);
    EXPECT_EQ(j.calls, (std::vector<std::string>{"a.Input", "c.Input", "d.Physics", "e.Physics", "b.After",
                                                 "late.After", "a.End", "c.End"}))
        << "frame " << frame;
  }
}

}  // namespace
