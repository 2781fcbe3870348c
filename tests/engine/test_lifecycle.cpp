// The behaviour lifecycle: Awake, OnEnable, Start, the update callbacks, OnDisable and OnDestroy,
// as activation, enabling and destroying deliver them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>

#include "engine/Engine.h"
#include "engine/Time.h"
#include "tests/engine/support/Probe.h"

namespace coretest {
namespace {

using engine::GameObject;
using engine::Ref;
using Entries = std::vector<std::string>;

// Adds nothing of its own. It names the suite and is the base of the parameterised fixtures below,
// so a member added here reaches those as well.
class LifecycleTest : public EngineTest {};

/// One probe's callbacks in `all` form a whole life: Awake first, OnEnable and OnDisable
/// alternating, updates only while enabled, and OnDestroy last, each of Awake and OnDestroy once.
void ExpectWholeLife(const Entries& all, const std::string& name) {
  // The dot is part of the match, so the name "C1" does not pick up entries of "C19". What is
  // stored is the bare callback name with the prefix cut off.
  Entries calls;
  for (auto& e : all)
    if (e.starts_with(name + ".")) calls.push_back(e.substr(name.size() + 1));
  // front() and back() are undefined on an empty vector, so the helper has to stop here. An ASSERT
  // returns from this function only; the calling test runs on with the failure recorded.
  ASSERT_GE(calls.size(), 2u) << name;
  EXPECT_EQ(calls.front(), "Awake") << name;
  EXPECT_EQ(calls.back(), "OnDestroy") << name;
  bool enabled = false;
  // The first and last entries are checked above, so the walk covers what lies between them. With
  // exactly two calls, as in Awake, OnDestroy, the body never runs. Writing the bound as i + 1
  // keeps the unsigned arithmetic from going below zero.
  for (std::size_t i = 1; i + 1 < calls.size(); ++i) {
    const std::string& c = calls[i];
    if (c == "OnEnable") {
      EXPECT_FALSE(enabled) << name << ": OnEnable twice";
      enabled = true;
    } else if (c == "OnDisable") {
      EXPECT_TRUE(enabled) << name << ": OnDisable without OnEnable";
      enabled = false;
    } else if (c == "Awake" || c == "OnDestroy") {
      ADD_FAILURE() << name << ": " << c << " twice";
    } else {
      // Start lands here together with the three update callbacks, so it too is accepted only
      // between an OnEnable and the next OnDisable.
      EXPECT_TRUE(enabled) << name << ": " << c << " while not enabled";
    }
  }
  // Catches a life such as Awake, OnEnable, OnDestroy, where the flag is still set when the walk
  // ends.
  EXPECT_FALSE(enabled) << name << ": destroyed without OnDisable";
}

// Awake and OnEnable ----------------------------------------------------------------------------

TEST_F(LifecycleTest, AddingToAnActiveObjectAwakesAndEnablesAtOnce) {
  GameObject* go = Make("A");
  AddProbe(*go);
  EXPECT_EQ(TakeJournal(), (Entries{"A.Awake", "A.OnEnable"}));
}

TEST_F(LifecycleTest, InactiveObjectDefersAwakeToItsFirstActivation) {
  GameObject* go = MakeInactive("A");
  AddProbe(*go);
  // Passing frames must not bring Awake about; only the activation below may.
  Frames(3);
  EXPECT_EQ(TakeJournal(), Entries{});

  go->SetActive(true);
  EXPECT_EQ(TakeJournal(), (Entries{"A.Awake", "A.OnEnable"}));
  // Taking the journal above emptied it, so a second Awake would show up as an extra entry in the
  // next comparison.
  go->SetActive(false);
  go->SetActive(true);
  EXPECT_EQ(TakeJournal(), (Entries{"A.OnDisable", "A.OnEnable"})) << "Awake runs once only";
}

TEST_F(LifecycleTest, ChildrenOfAnInactiveParentAwakeWhenTheParentActivatesParentsFirst) {
  GameObject* root = MakeInactive("Root");
  GameObject* child = Make("Child", root);
  GameObject* grandchild = Make("Grandchild", child);
  // Being active has two sides: the child's own flag is set, yet it does not count as active while
  // an ancestor is off.
  EXPECT_FALSE(child->activeInHierarchy());
  EXPECT_TRUE(child->activeSelf());
  // The probes are added deepest first, the reverse of the expected order. The result can
  // therefore come only from the hierarchy and not from the order of adding.
  AddProbe(*grandchild);
  AddProbe(*child);
  AddProbe(*root);
  EXPECT_EQ(TakeJournal(), Entries{});

  root->SetActive(true);
  EXPECT_EQ(TakeJournal(), (Entries{"Root.Awake", "Root.OnEnable", "Child.Awake", "Child.OnEnable",
                                    "Grandchild.Awake", "Grandchild.OnEnable"}));
  EXPECT_TRUE(grandchild->activeInHierarchy());
}

TEST_F(LifecycleTest, DisabledBehaviourAwakesButWaitsForEnablingToStart) {
  GameObject* go = MakeInactive("A");
  CoreProbe* probe = AddProbe(*go);
  // Switched off before the first activation, so the later SetActive meets a behaviour that has
  // never been awake and is already disabled.
  probe->SetEnabled(false);
  go->SetActive(true);
  EXPECT_EQ(TakeJournal(), Entries{"A.Awake"});
  EXPECT_FALSE(probe->isActiveAndEnabled());
  Frames(2);
  EXPECT_EQ(TakeJournal(), Entries{});

  // Enabling delivers OnEnable at once, while Start waits for the next frame. The journal is read
  // in between to tell the two apart.
  probe->SetEnabled(true);
  EXPECT_EQ(TakeJournal(), Entries{"A.OnEnable"});
  Frames(1);
  EXPECT_EQ(TakeJournal(), (Entries{"A.Start", "A.Update", "A.LateUpdate"}));
}

TEST_F(LifecycleTest, BehavioursOfOneObjectAreCalledInComponentOrder) {
  GameObject* go = MakeInactive("Go");
  AddProbe(*go, "First");
  AddProbe(*go, "Second");
  go->SetActive(true);
  Frames(2);
  // Activation finishes one component, Awake and OnEnable together, before it turns to the next.
  // From Start onwards the order is by phase: both components get a callback before either gets
  // the following one.
  EXPECT_EQ(TakeJournal(),
            (Entries{"First.Awake", "First.OnEnable", "Second.Awake", "Second.OnEnable",
                     // frame 1: no FixedUpdate before Start has run
                     "First.Start", "Second.Start", "First.Update", "Second.Update", "First.LateUpdate",
                     "Second.LateUpdate",
                     // frame 2
                     "First.FixedUpdate", "Second.FixedUpdate", "First.Update", "Second.Update",
                     "First.LateUpdate", "Second.LateUpdate"}));
}

TEST_F(LifecycleTest, ManyBehavioursAndLargeTreesAreCalledInOrderToTheLast) {
  // More behaviours on one object and more objects in one tree than the deliveries keep at hand.
  GameObject* root = MakeInactive("Root");
  // The expected entries of the root's own twelve probes: 24 for activation, since Awake and
  // OnEnable come in pairs, and 12 each for disabling and destroying.
  Entries awake, disable, destroy;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "B" + std::to_string(i);
    AddProbe(*root, name);
    awake.push_back(name + ".Awake");
    awake.push_back(name + ".OnEnable");
    disable.push_back(name + ".OnDisable");
    destroy.push_back(name + ".OnDestroy");
  }
  // The lower end of the chain that the odd-numbered children build; it starts at the root.
  GameObject* under = root;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "C" + std::to_string(i);
    // Even children hang directly under the root and odd ones continue the chain. C0 and C1 are
    // both children of the root, C2 is another, C3 goes under C1, C5 under C3, and so on to C19 at
    // depth ten. The tree is thus both wide and deep.
    GameObject* child = Make(name, i % 2 ? under : root);
    AddProbe(*child, name);
    if (i % 2) under = child;
  }
  root->SetActive(true);
  Entries calls = TakeJournal();
  // Guards the iterator range below, which would run past the end if fewer calls had arrived.
  ASSERT_GE(calls.size(), awake.size());
  EXPECT_EQ(Entries(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(awake.size())), awake);
  // Twenty children with one probe each add an Awake and an OnEnable apiece, so 24 + 40 = 64 calls
  // in all.
  EXPECT_EQ(calls.size(), awake.size() + 40);

  engine.DestroyImmediate(root);
  calls = TakeJournal();
  // There are 12 + 20 = 32 probes, and each gets one OnDisable and one OnDestroy, 64 calls
  // together. No frame is run here, so the calls must come from inside DestroyImmediate.
  ASSERT_EQ(calls.size(), 2 * (12 + 20u));
  EXPECT_EQ(Entries(calls.begin(), calls.begin() + 12), disable);
  // The whole tree is disabled before anything in it is destroyed: entries 0 to 31 are OnDisable,
  // and the OnDestroy half opens at 32 with the root's twelve.
  EXPECT_EQ(Entries(calls.begin() + 32, calls.begin() + 44), destroy);
  // A spot check of a direct child of the root, one in the middle of the chain and the one at its
  // far end.
  for (const char* name : {"C0", "C7", "C19"}) {
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string(name) + ".OnDisable"), 1) << name;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string(name) + ".OnDestroy"), 1) << name;
  }
  EXPECT_TRUE(engine.Roots().empty());
}

// Start ---------------------------------------------------------------------------------------------

struct SpawnCase {
  const char* name;
  const char* callback;  // of the spawner, in its first frame
  // True when the spawning callback belongs to the start phase itself, false when it runs after
  // that phase has ended for the frame.
  bool startsSameFrame;
};

class StartPhaseTest : public LifecycleTest, public ::testing::WithParamInterface<SpawnCase> {};

TEST_P(StartPhaseTest, NewBehaviourStartsBeforeItsFirstUpdate) {
  const SpawnCase& c = GetParam();
  bool spawned = false;
  // The empty name makes the probe journal under its object's name. The flag matters for the
  // Update and LateUpdate cases, whose hooks are reached again in later frames and would otherwise
  // create another "New" each time.
  AddProbe(*Make("Spawner"), {}, {{c.callback, [&](CoreProbe&) {
                                     if (spawned) return;
                                     spawned = true;
                                     AddProbe(*Make("New"));
                                   }}});
  Frames(1);
  Entries first = TakeJournal();
  ASSERT_TRUE(spawned);
  // Drops the spawner's own entries, so the expectations describe the new behaviour alone.
  auto newEntries = [](const Entries& all) {
    Entries out;
    for (auto& e : all)
      if (e.starts_with("New.")) out.push_back(e);
    return out;
  };
  if (c.startsSameFrame) {
    // Spawned during Start, the behaviour goes through the rest of the frame as usual. FixedUpdate
    // is absent because a behaviour gets none in the frame in which it starts.
    EXPECT_EQ(newEntries(first), (Entries{"New.Awake", "New.OnEnable", "New.Start", "New.Update", "New.LateUpdate"}));
  } else {
    // Spawned in Update or LateUpdate, it is awake and enabled at once but gets no further call in
    // that frame, not even the LateUpdate still to come after an Update spawn. Its Start opens the
    // next frame instead.
    EXPECT_EQ(newEntries(first), (Entries{"New.Awake", "New.OnEnable"}));
    Frames(1);
    EXPECT_EQ(newEntries(TakeJournal()), (Entries{"New.Start", "New.Update", "New.LateUpdate"}));
  }
  Frames(1);
  // By the frame after its start, both kinds of case have come to the same steady cycle, now with
  // FixedUpdate in front.
  EXPECT_EQ(newEntries(TakeJournal()), (Entries{"New.FixedUpdate", "New.Update", "New.LateUpdate"}));
}

// A behaviour created by another's Start is started in the same start phase, which repeats until
// no new starts are queued.
INSTANTIATE_TEST_SUITE_P(Spawners, StartPhaseTest,
                         ::testing::Values(SpawnCase{"InStart", "Start", true},
                                           SpawnCase{"InUpdate", "Update", false},
                                           SpawnCase{"InLateUpdate", "LateUpdate", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LifecycleTest, StartRunsOnceEvenWhenReEnabledOrReactivated) {
  GameObject* go = Make("A");
  CoreProbe* probe = AddProbe(*go);
  Frames(1);
  // Discards the one legitimate Start, so that any Start found at the end is a second one.
  TakeJournal();
  probe->SetEnabled(false);
  probe->SetEnabled(true);
  go->SetActive(false);
  go->SetActive(true);
  Frames(1);
  EXPECT_EQ(Only(TakeJournal(), ".Start"), Entries{});
}

TEST_F(LifecycleTest, BehaviourDisabledBeforeItsStartStartsOnlyOnceEnabledAgain) {
  GameObject* go = Make("A");
  CoreProbe* probe = AddProbe(*go);
  // Adding the probe made it due to start. Disabling it must hold that start back for as long as
  // it stays off, here for three frames, and must not lose it.
  probe->SetEnabled(false);
  Frames(3);
  EXPECT_EQ(TakeJournal(), (Entries{"A.Awake", "A.OnEnable", "A.OnDisable"}));
  probe->SetEnabled(true);
  Frames(1);
  EXPECT_EQ(TakeJournal(), (Entries{"A.OnEnable", "A.Start", "A.Update", "A.LateUpdate"}));
}

TEST_F(LifecycleTest, ObjectDeactivatedBeforeStartStartsOnlyOnceReactivated) {
  GameObject* go = Make("A");
  AddProbe(*go);
  // The same rule reached through the object instead of the behaviour: the probe's own enabled
  // flag stays set and only the activation changes.
  go->SetActive(false);
  Frames(2);
  go->SetActive(true);
  Frames(1);
  EXPECT_EQ(TakeJournal(), (Entries{"A.Awake", "A.OnEnable", "A.OnDisable", "A.OnEnable", "A.Start", "A.Update",
                                    "A.LateUpdate"}));
}

TEST_F(LifecycleTest, DisablingAndEnablingInOneFrameBeforeStartStartsOnce) {
  CoreProbe* probe = AddProbe(*Make("A"));
  // Comparing with exactly one entry covers two ways to go wrong: the start is lost by the
  // disabling, or it is made twice because the behaviour became due again.
  probe->SetEnabled(false);
  probe->SetEnabled(true);
  Frames(2);
  EXPECT_EQ(Only(TakeJournal(), ".Start"), Entries{"A.Start"});
}

// Update, LateUpdate, FixedUpdate ------------------------------------------------------------------

TEST_F(LifecycleTest, PhasesOfAFrameRunInOrderAcrossObjects) {
  AddProbe(*Make("A"));
  AddProbe(*Make("B"));
  Frames(1);
  // The first frame holds Start and no FixedUpdate, so it is dropped and the regular second frame
  // is compared.
  TakeJournal();
  Frames(1);
  // A phase goes over all objects before the next phase begins; A does not run through its whole
  // frame ahead of B.
  EXPECT_EQ(TakeJournal(), (Entries{"A.FixedUpdate", "B.FixedUpdate", "A.Update", "B.Update", "A.LateUpdate",
                                    "B.LateUpdate"}));
}

TEST_F(LifecycleTest, FixedUpdateRunsOnlyWhileGameTimeAdvances) {
  CoreProbe* probe = AddProbe(*Make("A"));
  // Gets the starting frame out of the way, since it has no FixedUpdate whatever the time scale
  // is.
  Frames(1);
  struct Step {
    float timeScale;
    double seconds;
    int fixed;
  };
  // Game time is the frame's seconds times the scale. Half speed at 1/60 gives about 8.3 ms and
  // still one FixedUpdate, so it is one per frame in which game time moves. A zero in either
  // factor gives none, even with half a second of real time.
  const Step steps[] = {{1, 1.0 / 60, 1}, {0, 1.0 / 60, 0}, {1, 0, 0}, {0.5f, 1.0 / 60, 1}, {0, 0.5, 0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "scale " << s.timeScale << " dt " << s.seconds);
    engine::Time::SetTimeScale(s.timeScale);
    // The probe's counters run on from step to step, so each step compares the difference.
    int fixedBefore = probe->fixedUpdates;
    int updatesBefore = probe->updates;
    engine.RunFrame(s.seconds);
    EXPECT_EQ(probe->fixedUpdates - fixedBefore, s.fixed);
    EXPECT_EQ(probe->updates - updatesBefore, 1) << "Update runs every frame";
  }
}

TEST_F(LifecycleTest, DisabledOrInactiveBehavioursGetNoUpdates) {
  CoreProbe* disabled = AddProbe(*Make("Disabled"));
  GameObject* hidden = Make("Hidden");
  CoreProbe* inactive = AddProbe(*hidden);
  Frames(1);
  disabled->SetEnabled(false);
  hidden->SetActive(false);
  // Drops the two OnDisable entries along with the first frame, leaving nothing but what the next
  // three frames bring.
  TakeJournal();
  Frames(3);
  EXPECT_EQ(TakeJournal(), Entries{});
  EXPECT_EQ(disabled->updates, 1);
  EXPECT_EQ(inactive->updates, 1);
}

// A behaviour that leaves the update lists in the middle of a phase (disabled by one before it)
// gets nothing more in that frame, the others around it go on in their order, and it is called
// again once enabled, in its new place at the end of the lists.
TEST_F(LifecycleTest, BehaviourDisabledByAnEarlierOneInAPhaseGetsNoMoreCallsThatFrame) {
  // The first probe must be added before this one to come ahead of it in the update order. Its
  // hook therefore captures the pointer by reference, and the pointer is filled in below before a
  // frame runs.
  CoreProbe* later = nullptr;
  bool disable = false;
  AddProbe(*Make("First"), {}, {{"Update", [&](CoreProbe&) {
                                   if (disable) later->SetEnabled(false);
                                 }}});
  later = AddProbe(*Make("Later"));
  AddProbe(*Make("Last"));
  Frames(1);
  TakeJournal();

  disable = true;
  Frames(1);
  const Entries fixed = {"First.FixedUpdate", "Later.FixedUpdate", "Last.FixedUpdate"};
  // The disabling happens in Update, after the FixedUpdate phase is over, so all three still
  // appear in the first part of the frame.
  Entries expected = fixed;
  for (const char* e : {"First.Update", "Later.OnDisable", "Last.Update", "First.LateUpdate", "Last.LateUpdate"})
    expected.push_back(e);
  EXPECT_EQ(TakeJournal(), expected);

  disable = false;
  later->SetEnabled(true);
  EXPECT_EQ(TakeJournal(), Entries{"Later.OnEnable"});
  // Two frames rather than one, to show that the new order lasts and is not a passing effect of
  // the enabling.
  Frames(2);
  Entries again;
  for (int frame = 0; frame < 2; ++frame)
    for (const char* e : {"First.FixedUpdate", "Last.FixedUpdate", "Later.FixedUpdate", "First.Update", "Last.Update",
                          "Later.Update", "First.LateUpdate", "Last.LateUpdate", "Later.LateUpdate"})
      again.push_back(e);
  EXPECT_EQ(TakeJournal(), again);
  // One update in the first frame, none in the second, where it was disabled before its turn, and
  // two after it was enabled again.
  EXPECT_EQ(later->updates, 3);
}

// Resting behaviours ------------------------------------------------------------------------------

/// A behaviour with a number of calls' work per phase: while a phase has none left its calls do
/// nothing, and it rests there (unless told not to); work given wakes it. A call with work is
/// journaled and runs the hook, which may give work to others, switch them or throw.
class Napper final : public engine::Behaviour {
  ENGINE_TYPE(Napper, engine::Behaviour)

 public:
  // Cleared by the comparison test below, to get a behaviour that is called in every phase and
  // simply does nothing when it has no work.
  bool rests = true;
  // Calls left to work, by phase: 0 is FixedUpdate, 1 Update and 2 LateUpdate. Step casts the same
  // index to the engine's Phase, so the numbering must agree with that enum.
  int work[3] = {0, 0, 0};
  long calls = 0;  // every call, with work or without
  std::function<void(Napper&, int)> onWork;

  void Give(int phase, int count) {
    // The work is added before waking, so it is already there when the next call comes. Wake names
    // no phase; a call in a phase that still has no work just lets the behaviour rest there again.
    work[phase] += count;
    Wake();
  }
  void FixedUpdate() override { Step(0); }
  void Update() override { Step(1); }
  void LateUpdate() override { Step(2); }

 private:
  void Step(int phase) {
    // Counted before the check for work, so idle calls show up here though they never reach the
    // journal. The tests rely on this to see whether resting saves calls.
    ++calls;
    // An idle call leaves no journal entry whether the behaviour rests or not. That is what makes
    // the journals of resting and never-resting behaviours comparable.
    if (work[phase] == 0) {
      if (rests) Rest(static_cast<Phase>(phase));
      return;
    }
    // Both the countdown and the journal entry come before the hook. A hook that throws has still
    // used up its call, and one that gives work to its own behaviour adds to an up-to-date count.
    --work[phase];
    static const char* const kNames[] = {".FixedUpdate", ".Update", ".LateUpdate"};
    Journal().push_back(gameObject().name + kNames[phase]);
    if (onWork) onWork(*this, phase);
  }
};
ENGINE_DEFINE_TYPE(Napper)

TEST_F(LifecycleTest, RestingBehaviourWokenInItsPhaseIsCalledInItsPlace) {
  std::vector<Napper*> n;
  for (const char* name : {"A", "B", "C", "D"}) n.push_back(Make(name)->AddComponent<Napper>());
  // One frame would not do: Update and LateUpdate find no work in the first, but FixedUpdate is
  // not called until the second.
  Frames(2);  // all four rest in every phase now
  EXPECT_TRUE(TakeJournal().empty());
  const long restingCalls = n[1]->calls;
  Frames(3);
  EXPECT_EQ(n[1]->calls, restingCalls) << "a resting behaviour is passed over";

  // A wakes C (after it) and D wakes B (before it) in the same Update.
  n[0]->onWork = [&](Napper&, int) { n[2]->Give(1, 1); };
  n[3]->onWork = [&](Napper&, int) { n[1]->Give(1, 1); };
  n[0]->Give(1, 1);
  n[3]->Give(1, 1);
  Frames(1);
  // C's place is still ahead when A wakes it, so C is reached in the same phase. B's place has
  // been passed by the time D runs, so its work waits.
  EXPECT_EQ(TakeJournal(), (Entries{"A.Update", "C.Update", "D.Update"}));
  Frames(1);
  // B keeps the work it was given and does it in the next Update. The others have none left and
  // stay out of the journal.
  EXPECT_EQ(TakeJournal(), (Entries{"B.Update"}));

  // Woken between frames, or in an earlier phase, each in its own place.
  n[0]->onWork = n[3]->onWork = nullptr;
  // C gets its work before A does, but the order of waking must not matter: A is still called
  // first.
  n[2]->Give(2, 1);
  n[0]->Give(2, 1);
  n[1]->onWork = [&](Napper&, int) { n[3]->Give(2, 1); };
  // B's FixedUpdate hands D work for LateUpdate of the same frame, and D comes last there, after A
  // and C.
  n[1]->Give(0, 1);
  Frames(1);
  EXPECT_EQ(TakeJournal(), (Entries{"B.FixedUpdate", "A.LateUpdate", "C.LateUpdate", "D.LateUpdate"}));

  // Disabled while resting and enabled again: called, at the end of the order, until it rests.
  n[1]->onWork = nullptr;
  n[1]->SetEnabled(false);
  n[1]->SetEnabled(true);
  n[1]->Give(1, 1);
  n[0]->Give(1, 1);
  Frames(1);
  EXPECT_EQ(TakeJournal(), (Entries{"A.Update", "B.Update"}));
}

TEST_F(LifecycleTest, RestingBehavioursMakeTheSameCallsAsOnesThatNeverRest) {
  // Two engines with the same random story, one whose behaviours rest and one whose never do:
  // every call with something to do is the same, in the same order, frame by frame.
  struct World {
    engine::Engine engine;
    std::vector<Napper*> nappers;
    std::vector<engine::Ref<Napper>> held;
    // Each world draws from its own generator, seeded alike. The two stay in step only as long as
    // their hooks run in the same order, so one call out of place changes the whole story after it
    // and is easily noticed.
    std::mt19937 rng;
  };
  auto build = [](World& w, bool rests, unsigned seed) {
    w.rng.seed(seed);
    for (int i = 0; i < 14; ++i) {
      engine::GameObject* go = w.engine.CreateGameObject("N" + std::to_string(i));
      Napper* n = go->AddComponent<Napper>();
      n->rests = rests;
      w.nappers.push_back(n);
    }
    for (Napper* n : w.nappers) {
      // The hook holds its world by reference, so the world must stay where it is for as long as
      // the hook can be called.
      n->onWork = [&w](Napper& self, int) {
        std::uniform_int_distribution<int> pick(0, static_cast<int>(w.nappers.size()) - 1), what(0, 9),
            phase(0, 2), count(1, 3);
        Napper& other = *w.nappers[pick(w.rng)];
        // Out of ten equally likely draws, four give work, one switches the other behaviour, one
        // switches its object, one throws and three do nothing.
        switch (what(w.rng)) {
          case 0: case 1: case 2: case 3: other.Give(phase(w.rng), count(w.rng)); break;
          case 4: other.SetEnabled(!other.enabled()); break;
          // An object does not switch itself off here. The number has been drawn by then, so
          // skipping the action leaves the generators in step.
          case 5: if (&other != &self) other.gameObject().SetActive(!other.gameObject().activeSelf()); break;
          // The engine has to catch this and carry on with the frame, in the same way for both
          // worlds.
          case 6: throw std::runtime_error("fail");
          default: break;
        }
      };
    }
  };
  for (unsigned seed = 1; seed <= 40; ++seed) {
    World resting, awake;
    build(resting, true, seed);
    build(awake, false, seed);
    // A third generator, belonging to neither world, decides what comes from outside. It is drawn
    // once a frame and the result is given to both.
    std::mt19937 outside(seed * 7919);
    long restingCalls = 0, awakeCalls = 0;
    for (int frame = 0; frame < 60; ++frame) {
      // Work handed in between frames, and now and then a frame of stopped game time.
      std::uniform_int_distribution<int> pick(0, 13), phase(0, 2), count(0, 2), stop(0, 9);
      // A count of zero, about one frame in three, means that nothing is handed in.
      const int who = pick(outside), ph = phase(outside), c = count(outside);
      // About one frame in ten passes no time. Such a frame has no FixedUpdate, so work for that
      // phase has to keep until time moves again.
      const double dt = stop(outside) == 0 ? 0.0 : 1.0 / 60;
      if (c > 0) {
        resting.nappers[who]->Give(ph, c);
        awake.nappers[who]->Give(ph, c);
      }
      resting.engine.RunFrame(dt);
      // Both worlds write to the same journal, so it must be emptied after the first has run and
      // before the second does.
      const Entries a = TakeJournal();
      awake.engine.RunFrame(dt);
      const Entries b = TakeJournal();
      // Stops at the first difference. Later frames build on the state of this one, so their
      // mismatches would only hide where it began.
      ASSERT_EQ(a, b) << "seed " << seed << ", frame " << frame;
    }
    for (Napper* n : resting.nappers) restingCalls += n->calls;
    for (Napper* n : awake.nappers) awakeCalls += n->calls;
    // Equal journals alone would also result if resting had no effect at all. Fewer calls show
    // that idle ones were really passed over.
    EXPECT_LT(restingCalls, awakeCalls) << "seed " << seed;
    // The hooks refer to the two worlds, which go out of scope at the end of this round.
    for (World* w : {&resting, &awake})
      for (Napper* n : w->nappers) n->onWork = nullptr;
  }
}

// Enabling, disabling, activating and deactivating ------------------------------------------------

/// Root P, child C, grandchild G, each with a started probe of the same name.
struct Tree {
  // The spare is an inactive root without a probe, a place to move part of the tree to.
  GameObject *p, *c, *g, *spare;
  CoreProbe *pp, *pc, *pg;
};

// The expected entries are those that the action delivers at once, before another frame runs. It
// starts from a tree in which all three probes are started and enabled.
struct ToggleCase {
  const char* name;
  std::function<void(Tree&)> act;
  Entries expected;
};
// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter.
// Without it, a struct that cannot be streamed is shown as raw bytes.
void PrintTo(const ToggleCase& c, std::ostream* os) { *os << c.name; }

class ToggleTest : public LifecycleTest, public ::testing::WithParamInterface<ToggleCase> {
 protected:
  Tree MakeTree() {
    Tree t{};
    t.p = Make("P");
    t.c = Make("C", t.p);
    t.g = Make("G", t.c);
    t.spare = MakeInactive("Spare");
    t.pp = AddProbe(*t.p);
    t.pc = AddProbe(*t.c);
    t.pg = AddProbe(*t.g);
    // The frame gets every Start done, and the journal is then emptied. A case thus sees only its
    // own changes, and a Start that turns up later is a repeated one.
    Frames(1);
    TakeJournal();
    return t;
  }
};

TEST_P(ToggleTest, EachChangeDeliversOnceParentsFirst) {
  Tree t = MakeTree();
  GetParam().act(t);
  // Read before the next frame, so a delivery that was put off until then would count as missing.
  EXPECT_EQ(TakeJournal(), GetParam().expected);
  Frames(1);
  EXPECT_EQ(Only(TakeJournal(), ".Start"), Entries{}) << "Start never runs twice";
  // Whatever happened, each probe reads as enabled exactly when it was last told so.
  for (CoreProbe* probe : {t.pp, t.pc, t.pg})
    EXPECT_EQ(probe->isActiveAndEnabled(), probe->enabled() && probe->gameObject().activeInHierarchy());
}

// Disabling goes parents first just as enabling does, not in reverse, so both lists name the
// objects in the same order.
const Entries kDisableAll{"P.OnDisable", "C.OnDisable", "G.OnDisable"};
const Entries kEnableAll{"P.OnEnable", "C.OnEnable", "G.OnEnable"};

// Joins the parts in the order given, for cases whose expectation is one full sweep after another.
Entries Cat(std::initializer_list<Entries> parts) {
  Entries out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ToggleTest,
    ::testing::Values(
        ToggleCase{"DisableBehaviour", [](Tree& t) { t.pc->SetEnabled(false); }, {"C.OnDisable"}},
        ToggleCase{"DisableBehaviourTwice",
                   [](Tree& t) {
                     t.pc->SetEnabled(false);
                     // Setting a state that already holds delivers nothing, so the second call
                     // must leave no entry.
                     t.pc->SetEnabled(false);
                   },
                   {"C.OnDisable"}},
        ToggleCase{"DisableAndEnableBehaviour",
                   [](Tree& t) {
                     t.pc->SetEnabled(false);
                     t.pc->SetEnabled(true);
                     t.pc->SetEnabled(true);
                   },
                   {"C.OnDisable", "C.OnEnable"}},
        ToggleCase{"DeactivateRoot", [](Tree& t) { t.p->SetActive(false); }, kDisableAll},
        ToggleCase{"DeactivateRootTwice",
                   [](Tree& t) {
                     t.p->SetActive(false);
                     t.p->SetActive(false);
                   },
                   kDisableAll},
        ToggleCase{"ReactivateRoot",
                   [](Tree& t) {
                     t.p->SetActive(false);
                     t.p->SetActive(true);
                   },
                   Cat({kDisableAll, kEnableAll})},
        ToggleCase{"DeactivateChildThenRoot",
                   [](Tree& t) {
                     t.c->SetActive(false);
                     // C and G were already switched off by the line above, so the root's
                     // deactivation finds only P left to disable.
                     t.p->SetActive(false);
                   },
                   {"C.OnDisable", "G.OnDisable", "P.OnDisable"}},
        ToggleCase{"ReactivatedRootLeavesInactiveChildOff",
                   [](Tree& t) {
                     t.c->SetActive(false);
                     t.p->SetActive(false);
                     // C's own flag is still off. Activating the root therefore reaches P and
                     // stops there, and G stays off with its parent.
                     t.p->SetActive(true);
                   },
                   {"C.OnDisable", "G.OnDisable", "P.OnDisable", "P.OnEnable"}},
        ToggleCase{"ActivatingChildUnderInactiveRootDeliversNothing",
                   [](Tree& t) {
                     t.p->SetActive(false);
                     // With the root off, C is inactive in the hierarchy whatever its own flag
                     // says. Turning that flag off and on again changes nothing that a behaviour
                     // could notice.
                     t.c->SetActive(false);
                     t.c->SetActive(true);
                   },
                   kDisableAll},
        ToggleCase{"DisabledBehaviourIgnoresItsObjectsChanges",
                   [](Tree& t) {
                     t.pc->SetEnabled(false);
                     // C's behaviour is already off and is passed over both ways, but the delivery
                     // still goes on through its object to G.
                     t.p->SetActive(false);
                     t.p->SetActive(true);
                   },
                   {"C.OnDisable", "P.OnDisable", "G.OnDisable", "P.OnEnable", "G.OnEnable"}},
        ToggleCase{"EnablingOnInactiveObjectWaitsForActivation",
                   [](Tree& t) {
                     t.p->SetActive(false);
                     // On an inactive object this changes the flag alone. The flag is set again by
                     // the time the root comes back, so P gets its OnEnable in its usual place,
                     // ahead of C and G.
                     t.pp->SetEnabled(false);
                     t.pp->SetEnabled(true);
                     t.p->SetActive(true);
                   },
                   Cat({kDisableAll, kEnableAll})},
        ToggleCase{"ReparentUnderInactiveAndBack",
                   [](Tree& t) {
                     // Moving counts as a change of activation: under the inactive spare C and G
                     // go off, and back under P they come on again. P itself never changes and
                     // gets no entry.
                     t.c->transform().SetParent(&t.spare->transform());
                     t.c->transform().SetParent(&t.p->transform());
                   },
                   {"C.OnDisable", "G.OnDisable", "C.OnEnable", "G.OnEnable"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Callbacks that change activation while it is being delivered ------------------------------------

/// R (root) with child A with child B, and S, an inactive root; all built inactive so the case
/// can hook the callbacks before the first activation.
struct Nest {
  // S starts outside R's tree, so activating R does not reach it unless a callback switches it on
  // or moves it.
  GameObject *r, *a, *b, *s;
};

struct NestCase {
  const char* name;
  // Compared with the object's name; the probes of the other three get no hook.
  const char* hookOn;    // probe whose callback acts
  const char* callback;  // which callback
  std::function<void(Nest&)> act;
  Entries expected;  // from activating R
};
void PrintTo(const NestCase& c, std::ostream* os) { *os << c.name; }

class NestedActivationTest : public LifecycleTest, public ::testing::WithParamInterface<NestCase> {};

TEST_P(NestedActivationTest, DeliveryFollowsTheLatestState) {
  const NestCase& c = GetParam();
  Nest n{};
  n.r = MakeInactive("R");
  n.a = Make("A", n.r);
  n.b = Make("B", n.a);
  n.s = MakeInactive("S");
  // Shared by the hooks so that the case acts once, however often its callback is delivered.
  bool done = false;
  for (GameObject* go : {n.r, n.a, n.b, n.s}) {
    ProbeHooks hooks;
    if (go->name == c.hookOn)
      hooks[c.callback] = [&](CoreProbe&) {
        // exchange sets the flag before act runs. Should act lead back into the same callback,
        // that inner call already finds it set and does nothing.
        if (!std::exchange(done, true)) c.act(n);
      };
    AddProbe(*go, {}, hooks);
  }
  // The whole delivery, along with anything the hook sets off inside it, is finished when this
  // returns.
  n.r->SetActive(true);
  EXPECT_EQ(TakeJournal(), c.expected);

  // However the callbacks interleaved, each probe ends enabled exactly when its object is active.
  for (GameObject* go : {n.r, n.a, n.b, n.s}) {
    // The cases change objects but never a behaviour's enabled flag, so the object's state alone
    // decides what to expect here.
    auto* probe = go->GetComponent<CoreProbe>();
    EXPECT_EQ(probe->isActiveAndEnabled(), go->activeInHierarchy()) << go->name;
  }
  Frames(1);
  Entries starts = Only(TakeJournal(), ".Start");
  Entries expectedStarts;
  for (GameObject* go : {n.r, n.a, n.b, n.s})
    if (go->activeInHierarchy()) expectedStarts.push_back(go->name + ".Start");
  // Callbacks may have activated objects in another order than this list has them; S can come
  // before B, for instance. Only the set of those that start matters, so both sides are sorted.
  std::sort(starts.begin(), starts.end());
  std::sort(expectedStarts.begin(), expectedStarts.end());
  EXPECT_EQ(starts, expectedStarts) << "exactly the active ones start";
}

// A behaviour whose object goes inactive before its turn gets nothing, not even Awake. When A
// switches the root off in its own Awake, A is awake but was never enabled: it gets neither
// OnEnable nor OnDisable, while R, already enabled, gets its OnDisable. An activation made inside
// a callback is delivered in full before the outer one goes on, which is why S comes ahead of B.
INSTANTIATE_TEST_SUITE_P(
    Cases, NestedActivationTest,
    ::testing::Values(
        NestCase{"ParentDeactivatesChildBeforeItsTurn", "A", "OnEnable", [](Nest& n) { n.b->SetActive(false); },
                 {"R.Awake", "R.OnEnable", "A.Awake", "A.OnEnable"}},
        NestCase{"ChildDeactivatesRootInAwake", "A", "Awake", [](Nest& n) { n.r->SetActive(false); },
                 {"R.Awake", "R.OnEnable", "A.Awake", "R.OnDisable"}},
        NestCase{"RootDeactivatesItselfInOnEnable", "R", "OnEnable", [](Nest& n) { n.r->SetActive(false); },
                 {"R.Awake", "R.OnEnable", "R.OnDisable"}},
        NestCase{"CallbackActivatesAnotherObject", "A", "OnEnable", [](Nest& n) { n.s->SetActive(true); },
                 {"R.Awake", "R.OnEnable", "A.Awake", "A.OnEnable", "S.Awake", "S.OnEnable", "B.Awake",
                  "B.OnEnable"}},
        NestCase{"CallbackMovesChildOutUnderInactiveObject", "A", "OnEnable",
                 [](Nest& n) { n.b->transform().SetParent(&n.s->transform()); },
                 {"R.Awake", "R.OnEnable", "A.Awake", "A.OnEnable"}},
        NestCase{"CallbackMovesInactiveObjectIntoTheTree", "A", "Awake",
                 [](Nest& n) {
                   // B is already active in the hierarchy though its own Awake is still to come.
                   n.s->transform().SetParent(&n.b->transform());
                   // S now has an active parent, so it awakes at once, even before B above it. A's
                   // OnEnable waits until this is done, and the outer delivery does not visit S a
                   // second time.
                   n.s->SetActive(true);
                 },
                 {"R.Awake", "R.OnEnable", "A.Awake", "S.Awake", "S.OnEnable", "A.OnEnable", "B.Awake", "B.OnEnable"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct DestroyDuringActivationCase {
  const char* name;
  const char* hookOn;
  const char* callback;
  const char* victim;         // destroyed by that callback
  // Destroying an object takes its descendants along, so the root as victim lists all three, and B
  // alone just itself.
  Entries destroyed;          // the objects that go with it
};
void PrintTo(const DestroyDuringActivationCase& c, std::ostream* os) { *os << c.name; }

class DestroyDuringActivationTest : public LifecycleTest,
                                    public ::testing::WithParamInterface<DestroyDuringActivationCase> {};

TEST_P(DestroyDuringActivationTest, DestroyedObjectsEndTheirLivesInThatFrame) {
  const DestroyDuringActivationCase& c = GetParam();
  GameObject* r = MakeInactive("R");
  GameObject* a = Make("A", r);
  GameObject* b = Make("B", a);
  // Lets a case name its victim by a string, since the objects do not exist yet when the
  // parameters are built.
  std::map<std::string, GameObject*> byName{{"R", r}, {"A", a}, {"B", b}};
  bool done = false;
  for (GameObject* go : {r, a, b}) {
    ProbeHooks hooks;
    if (go->name == c.hookOn)
      hooks[c.callback] = [&](CoreProbe&) {
        if (!std::exchange(done, true)) engine::Destroy(byName.at(c.victim));
      };
    AddProbe(*go, {}, hooks);
  }
  // Activated from inside a frame, so the destroy lands at the end of that same frame.
  AddProbe(*Make("Switch"), "Switch", {{"Update", [r](CoreProbe&) {
                                          // Frames are counted from 1, so this is the second one,
                                          // whose journal is kept. Update comes after the start
                                          // phase, so nothing activated here can start before the
                                          // frame ends.
                                          if (engine::Time::frameCount() == 2) r->SetActive(true);
                                        }}});
  std::map<std::string, Ref<GameObject>> refs{{"R", r}, {"A", a}, {"B", b}};
  Frames(1);
  TakeJournal();
  Frames(1);
  Entries frame;
  for (auto& e : TakeJournal())
    if (!e.starts_with("Switch.")) frame.push_back(e);
  ASSERT_TRUE(done);
  // Protects the range of three entries taken next.
  ASSERT_GE(frame.size(), 3u);
  // The earliest hook in any case is A's Awake, so up to that entry all cases run alike.
  EXPECT_EQ(Entries(frame.begin(), frame.begin() + 3), (Entries{"R.Awake", "R.OnEnable", "A.Awake"}));
  for (const std::string& name : c.destroyed) {
    SCOPED_TRACE(name);
    // This demands an Awake too. B, whose destruction is asked for in A's OnEnable before its own
    // turn, must still awake before it is destroyed.
    ExpectWholeLife(frame, name);
    EXPECT_EQ(Only(frame, name + ".Start"), Entries{}) << "it never starts";
    // The reference no longer finds its object once the frame's end has destroyed it.
    EXPECT_FALSE(refs.at(name));
  }
  // One more frame shows that nothing of the destroyed objects was left in a list of pending
  // starts or updates.
  Frames(1);
  for (auto& e : TakeJournal())
    for (const std::string& name : c.destroyed) EXPECT_FALSE(e.starts_with(name + ".")) << e;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DestroyDuringActivationTest,
    ::testing::Values(DestroyDuringActivationCase{"ParentDestroysChildInOnEnable", "A", "OnEnable", "B", {"B"}},
                      DestroyDuringActivationCase{"ChildDestroysTheRootInAwake", "A", "Awake", "R", {"R", "A", "B"}},
                      DestroyDuringActivationCase{"ChildDestroysItselfInAwake", "B", "Awake", "B", {"B"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LifecycleTest, ReactivatingInsideOnDisableLeavesEveryoneConsistent) {
  GameObject* r = Make("R");
  GameObject* a = Make("A", r);
  GameObject* b = Make("B", a);
  AddProbe(*r);
  // Keeps the hook from switching the root on again should A's OnDisable be delivered once more.
  bool once = false;
  AddProbe(*a, {}, {{"OnDisable", [&](CoreProbe&) {
                       if (!std::exchange(once, true)) r->SetActive(true);
                     }}});
  AddProbe(*b);
  Frames(1);
  TakeJournal();

  r->SetActive(false);
  // B has no entry at all. The root was active again before the disabling reached B, so it never
  // went off and has no OnEnable to make up for.
  EXPECT_EQ(TakeJournal(), (Entries{"R.OnDisable", "A.OnDisable", "R.OnEnable", "A.OnEnable"}));
  EXPECT_TRUE(b->activeInHierarchy());
  for (GameObject* go : {r, a, b}) EXPECT_TRUE(go->GetComponent<CoreProbe>()->isActiveAndEnabled()) << go->name;
  Frames(1);
  Entries updates = Only(TakeJournal(), ".Update");
  // R and A left the update order and came back, while B stayed in it, so their order may have
  // changed. What counts is that none is missing and none is listed twice.
  std::sort(updates.begin(), updates.end());
  EXPECT_EQ(updates, (Entries{"A.Update", "B.Update", "R.Update"})) << "each updates once";
}

// Destroying ----------------------------------------------------------------------------------------

TEST_F(LifecycleTest, DestroyTakesEffectAtTheEndOfTheFrame) {
  GameObject* doomed = Make("Doomed");
  GameObject* other = Make("Other");
  struct Seen {
    // Each default is the opposite of what is expected, so the checks fail if the hook never gets
    // to fill them in.
    bool alive = false, requested = false, found = true;
  } seen;
  AddProbe(*doomed, "First", {{"Update", [&](CoreProbe& p) {
                                 // Waits for the second frame, because the journal of the first is
                                 // thrown away.
                                 if (engine::Time::frameCount() != 2) return;
                                 engine::Destroy(&p.gameObject());
                                 seen = {p.gameObject().Alive(), p.gameObject().DestroyRequested(),
                                         engine.Find("Doomed") != nullptr};
                               }}});
  CoreProbe* second = AddProbe(*doomed, "Second");
  AddProbe(*other);
  Ref<GameObject> objectRef(doomed);
  Ref<CoreProbe> probeRef(second);
  Frames(1);
  TakeJournal();

  Frames(1);
  EXPECT_TRUE(seen.alive) << "still alive for the rest of the frame";
  EXPECT_TRUE(seen.requested);
  EXPECT_FALSE(seen.found) << "Find skips objects on their way out";
  // The rest of the frame still runs for the object; the destroy comes after LateUpdate.
  EXPECT_EQ(TakeJournal(), (Entries{"First.FixedUpdate", "Second.FixedUpdate", "Other.FixedUpdate", "First.Update",
                                    "Second.Update", "Other.Update", "First.LateUpdate", "Second.LateUpdate",
                                    "Other.LateUpdate", "First.OnDisable", "Second.OnDisable", "First.OnDestroy",
                                    "Second.OnDestroy"}));
  // A reference to a destroyed object tests false, compares equal to nullptr and gives null from
  // get(). Reaching through it throws instead of touching freed memory.
  EXPECT_FALSE(objectRef);
  EXPECT_FALSE(probeRef);
  EXPECT_EQ(objectRef.get(), nullptr);
  EXPECT_TRUE(objectRef == nullptr);
  EXPECT_THROW((void)objectRef->name, engine::NullReferenceError);
  EXPECT_THROW((void)probeRef->updates, engine::NullReferenceError);
  EXPECT_THROW((void)*probeRef, engine::NullReferenceError);
  EXPECT_EQ(engine.FindAll("Doomed"), std::vector<GameObject*>{});

  Frames(1);
  EXPECT_EQ(TakeJournal(), (Entries{"Other.FixedUpdate", "Other.Update", "Other.LateUpdate"}));
}

TEST_F(LifecycleTest, DestroyBetweenFramesAppliesAtTheEndOfTheNextFrame) {
  GameObject* go = Make("A");
  AddProbe(*go);
  Frames(1);
  TakeJournal();
  Ref<GameObject> ref(go);
  engine.Destroy(go);
  engine.Destroy(go);  // asking twice changes nothing
  // The request alone ends nothing; the object lives on until the next frame has run.
  EXPECT_TRUE(ref);
  Frames(1);
  // The frame is a full one with all three update phases, and the end of life follows the last of
  // them.
  EXPECT_EQ(TakeJournal(), (Entries{"A.FixedUpdate", "A.Update", "A.LateUpdate", "A.OnDisable", "A.OnDestroy"}));
  EXPECT_FALSE(ref);
}

TEST_F(LifecycleTest, DestroyingAParentDestroysTheSubtreeParentsFirst) {
  GameObject* p = Make("P");
  GameObject* c = Make("C", p);
  GameObject* g = Make("G", c);
  GameObject* sibling = Make("Sibling");
  for (GameObject* go : {p, c, g, sibling}) AddProbe(*go);
  Ref<GameObject> refs[] = {p, c, g};
  Frames(1);
  TakeJournal();

  engine.Destroy(p);
  Frames(1);
  // The subtree ends in two sweeps, each parents first: all of it is disabled before the first
  // OnDestroy. The sibling takes part in the frame and then stays.
  EXPECT_EQ(TakeJournal(), (Entries{"P.FixedUpdate", "C.FixedUpdate", "G.FixedUpdate", "Sibling.FixedUpdate",
                                    "P.Update", "C.Update", "G.Update", "Sibling.Update", "P.LateUpdate",
                                    "C.LateUpdate", "G.LateUpdate", "Sibling.LateUpdate", "P.OnDisable",
                                    "C.OnDisable", "G.OnDisable", "P.OnDestroy", "C.OnDestroy", "G.OnDestroy"}));
  for (auto& r : refs) EXPECT_FALSE(r);
  EXPECT_EQ(engine.Roots(), std::vector<GameObject*>{sibling});
}

TEST_F(LifecycleTest, DestroyingAChildDetachesItFromItsParent) {
  GameObject* p = Make("P");
  GameObject* c = Make("C", p);
  GameObject* kept = Make("Kept", p);
  AddProbe(*c);
  engine.Destroy(c);
  Frames(1);
  // Has to hold before GetChild(0) is used. C was the first child, so Kept moves up from index 1
  // to 0.
  ASSERT_EQ(p->transform().childCount(), 1u);
  EXPECT_EQ(p->transform().GetChild(0), &kept->transform());
  EXPECT_EQ(p->transform().Find("C"), nullptr);
}

TEST_F(LifecycleTest, DestroyingOneComponentLeavesTheObject) {
  GameObject* go = Make("Go");
  CoreProbe* doomed = AddProbe(*go, "Doomed");
  CoreProbe* kept = AddProbe(*go, "Kept");
  Ref<CoreProbe> ref(doomed);
  Frames(1);
  TakeJournal();

  engine.Destroy(doomed);
  // The component counts as off as soon as it is doomed, although its OnDisable is not due until
  // the end of the frame.
  EXPECT_FALSE(doomed->isActiveAndEnabled());
  // Both probes have the same type and the doomed one was added first, so the lookup must skip it
  // to arrive at the other.
  EXPECT_EQ(go->GetComponent<CoreProbe>(), kept);
  Frames(1);
  Entries frame = TakeJournal();
  EXPECT_EQ(Only(frame, ".OnDisable"), Entries{"Doomed.OnDisable"});
  EXPECT_EQ(Only(frame, ".OnDestroy"), Entries{"Doomed.OnDestroy"});
  EXPECT_FALSE(ref);
  EXPECT_TRUE(go->Alive());
  EXPECT_EQ(go->components().size(), 2u);  // the transform and the kept probe
  Frames(1);
  EXPECT_EQ(TakeJournal(), (Entries{"Kept.FixedUpdate", "Kept.Update", "Kept.LateUpdate"}));
}

TEST_F(LifecycleTest, TransformsCannotBeDestroyedAlone) {
  GameObject* go = Make("Go");
  LogMark log;
  // Refused with a log message, and the transform stays in place through the following frame. The
  // null on the next line must be accepted without harm.
  engine.Destroy(&go->transform());
  engine.Destroy(nullptr);
  Frames(1);
  EXPECT_TRUE(log.Has("a transform cannot be removed"));
  EXPECT_EQ(go->GetComponent<engine::Transform>(), &go->transform());
}

TEST_F(LifecycleTest, NeverAwokenBehaviourGetsNoDisableOrDestroy) {
  GameObject* go = MakeInactive("Dark");
  AddProbe(*go);
  Ref<GameObject> ref(go);
  // Callbacks come in pairs: without an Awake there is no OnDestroy to answer it. The object
  // itself is still destroyed, as the reference shows.
  engine.Destroy(go);
  Frames(1);
  EXPECT_EQ(TakeJournal(), Entries{});
  EXPECT_FALSE(ref);
}

TEST_F(LifecycleTest, DisabledBehaviourGetsOnDestroyWithoutOnDisable) {
  GameObject* go = Make("A");
  CoreProbe* probe = AddProbe(*go);
  // OnDisable is delivered here and dropped with the journal on the next line, so the destruction
  // must not bring it a second time.
  probe->SetEnabled(false);
  TakeJournal();
  engine.Destroy(go);
  Frames(1);
  EXPECT_EQ(TakeJournal(), Entries{"A.OnDestroy"});
}

struct SelfDestroyCase {
  const char* name;
  const char* callback;
  // What the hooked callback does, on its first call only.
  std::function<void(CoreProbe& self, GameObject& other)> act;
  // Left empty where the callback comes with the frame by itself, as Update does. The others need
  // a destroy request to get there.
  std::function<void(CoreProbe& self, GameObject& other)> trigger;  // how the callback is reached
  Entries expectedEnd;        // OnDisable and OnDestroy entries of that frame
  bool objectSurvives;
  bool otherSurvives;
};
void PrintTo(const SelfDestroyCase& c, std::ostream* os) { *os << c.name; }

class SelfDestroyTest : public LifecycleTest, public ::testing::WithParamInterface<SelfDestroyCase> {};

TEST_P(SelfDestroyTest, EndsWithEachOnDestroyOnce) {
  const SelfDestroyCase& c = GetParam();
  GameObject* go = Make("Go");
  GameObject* other = Make("Other");
  bool acted = false;
  CoreProbe* self = AddProbe(*go, "Self");
  AddProbe(*go, "Mate");
  AddProbe(*other, "Other");
  // Every probe is started before the hook goes in, so the frame that is examined holds no Start.
  Frames(1);
  self->hooks[c.callback] = [&](CoreProbe& p) {
    if (!std::exchange(acted, true)) c.act(p, *other);
  };
  Ref<GameObject> goRef(go), otherRef(other);
  TakeJournal();

  // An empty function tests false; calling it would throw bad_function_call.
  if (c.trigger) c.trigger(*self, *other);
  Frames(1);
  ASSERT_TRUE(acted);
  Entries frame = TakeJournal();
  Entries end;
  for (auto& e : frame)
    if (e.ends_with(".OnDisable") || e.ends_with(".OnDestroy")) end.push_back(e);
  EXPECT_EQ(end, c.expectedEnd);
  EXPECT_EQ(static_cast<bool>(goRef), c.objectSurvives);
  EXPECT_EQ(static_cast<bool>(otherRef), c.otherSurvives);
  // A repeated or belated OnDestroy would come out in one of these two frames.
  Frames(2);
  Entries later = TakeJournal();
  EXPECT_EQ(Only(later, ".OnDestroy"), Entries{});
}

// A destroy asked for from an OnDestroy is carried out at the end of the same frame: in
// ObjectFromComponentsOnDestroy the component goes first, then the object with its remaining Mate,
// and Self gets no second pair of calls. OtherObjectFromOnDestroy reaches a different object in
// the same way. DisableSelfInOnDisable shows that switching off from inside OnDisable does not
// deliver it again.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelfDestroyTest,
    ::testing::Values(
        SelfDestroyCase{"ComponentInUpdate", "Update", [](CoreProbe& p, GameObject&) { engine::Destroy(&p); }, {},
                        {"Self.OnDisable", "Self.OnDestroy"}, true, true},
        SelfDestroyCase{"ObjectInUpdate", "Update",
                        [](CoreProbe& p, GameObject&) { engine::Destroy(&p.gameObject()); }, {},
                        {"Self.OnDisable", "Mate.OnDisable", "Self.OnDestroy", "Mate.OnDestroy"}, false, true},
        SelfDestroyCase{"ObjectFromComponentsOnDestroy", "OnDestroy",
                        [](CoreProbe& p, GameObject&) { engine::Destroy(&p.gameObject()); },
                        [](CoreProbe& p, GameObject&) { engine::Destroy(&p); },
                        {"Self.OnDisable", "Self.OnDestroy", "Mate.OnDisable", "Mate.OnDestroy"}, false, true},
        SelfDestroyCase{"SelfAgainInOnDestroy", "OnDestroy",
                        [](CoreProbe& p, GameObject&) {
                          // Both requests name something that is already being destroyed, so they
                          // must add no further callbacks.
                          engine::Destroy(&p);
                          engine::Destroy(&p.gameObject());
                        },
                        [](CoreProbe& p, GameObject&) { engine::Destroy(&p.gameObject()); },
                        {"Self.OnDisable", "Mate.OnDisable", "Self.OnDestroy", "Mate.OnDestroy"}, false, true},
        SelfDestroyCase{"OtherObjectFromOnDestroy", "OnDestroy",
                        [](CoreProbe&, GameObject& other) { engine::Destroy(&other); },
                        [](CoreProbe& p, GameObject&) { engine::Destroy(&p); },
                        {"Self.OnDisable", "Self.OnDestroy", "Other.OnDisable", "Other.OnDestroy"}, true, false},
        SelfDestroyCase{"DisableSelfInOnDisable", "OnDisable", [](CoreProbe& p, GameObject&) { p.SetEnabled(false); },
                        [](CoreProbe& p, GameObject&) { engine::Destroy(&p); },
                        {"Self.OnDisable", "Self.OnDestroy"}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LifecycleTest, ComponentAddedWhileItsObjectIsBeingDestroyedDoesNotCorruptTheTeardown) {
  GameObject* go = Make("Go");
  AddProbe(*go, "Adder", {{"OnDisable", [](CoreProbe& p) {
                             // Grows the component list that the teardown is walking.
                             for (int i = 0; i < 8; ++i) p.gameObject().AddComponent<engine::Behaviour>();
                             // Unlike the eight plain behaviours before it, this one journals its
                             // callbacks, so its life can be followed.
                             AddProbe(p.gameObject(), "Late");
                           }}});
  AddProbe(*go, "Mate");
  Ref<GameObject> ref(go);
  Frames(1);
  TakeJournal();
  engine.Destroy(go);
  Frames(1);
  EXPECT_FALSE(ref);
  Entries frame = TakeJournal();
  // Mate stands behind Adder in the component list, so it is the one to be skipped or called twice
  // if the growing list upset the walk.
  EXPECT_EQ(Only(frame, "Mate.OnDestroy"), Entries{"Mate.OnDestroy"});
  EXPECT_EQ(Only(frame, "Adder.OnDestroy"), Entries{"Adder.OnDestroy"});
  ExpectWholeLife(frame, "Late");  // added during the teardown, it still gets a whole life
}

// Exceptions ----------------------------------------------------------------------------------------

struct ThrowCase {
  // Serves as the hook's key, as the text looked for in the log and as the name of the test case.
  const char* callback;
};

class CallbackErrorTest : public LifecycleTest, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(CallbackErrorTest, IsLoggedWithTypeAndCallbackAndTheFrameGoesOn) {
  const char* callback = GetParam().callback;
  LogMark log;
  GameObject* bad = MakeInactive("Bad");
  // Throws each time the callback comes, not just the first. The lambda copies the pointer, which
  // refers to a string literal and so stays valid.
  AddProbe(*bad, {}, {{callback, [callback](CoreProbe&) { throw std::runtime_error(std::string("boom in ") + callback); }}});
  CoreProbe* good = AddProbe(*Make("Good"));
  bad->SetActive(true);
  Frames(3);
  // Off and on again, followed by the destroy, makes sure that all eight callbacks occur,
  // OnDisable and OnDestroy among them.
  bad->SetActive(false);
  bad->SetActive(true);
  engine.Destroy(bad);
  Frames(2);

  EXPECT_TRUE(log.Has(std::string("CoreProbe.") + callback)) << log.Text();
  EXPECT_TRUE(log.Has(std::string("boom in ") + callback)) << log.Text();
  EXPECT_TRUE(log.Has("\"Bad\"")) << "the object is named: " << log.Text();
  // Three frames before the switching and two after it.
  EXPECT_EQ(good->updates, 5) << "other behaviours keep updating";
  Entries all = TakeJournal();
  // The behaviour's own lifecycle goes on past the failed callback.
  EXPECT_EQ(Only(all, "Bad.Start").size(), 1u);
  EXPECT_EQ(Only(all, "Bad.OnDestroy").size(), 1u);
  EXPECT_EQ(Only(all, "Bad.Update").size(), 4u) << "frames 1-3, and frame 4 that ends with its destroy";
}

INSTANTIATE_TEST_SUITE_P(Callbacks, CallbackErrorTest,
                         ::testing::Values(ThrowCase{"Awake"}, ThrowCase{"OnEnable"}, ThrowCase{"Start"},
                                           ThrowCase{"FixedUpdate"}, ThrowCase{"Update"}, ThrowCase{"LateUpdate"},
                                           ThrowCase{"OnDisable"}, ThrowCase{"OnDestroy"}),
                         [](const auto& info) { return std::string(info.param.callback); });

TEST_F(LifecycleTest, ThrowingUpdateThatDisabledItselfIsStillNamedInTheLog) {
  AddProbe(*Make("Quitter"), {}, {{"Update", [](CoreProbe& p) {
                                     // The behaviour has left the update order by the time it
                                     // throws, so the engine must still know whose call it was
                                     // making.
                                     p.SetEnabled(false);
                                     throw std::runtime_error("gave up");
                                   }}});
  CoreProbe* after = AddProbe(*Make("After"));
  LogMark log;
  Frames(2);
  EXPECT_TRUE(log.Has("CoreProbe.Update")) << log.Text();
  EXPECT_TRUE(log.Has("\"Quitter\"")) << log.Text();
  // Quitter threw in the first frame and was off in the second, while After was updated in both.
  EXPECT_EQ(after->updates, 2);
}

TEST_F(LifecycleTest, ExceptionsInSeveralBehavioursOfOneFrameAreEachLogged) {
  for (const char* name : {"One", "Two", "Three"})
    AddProbe(*Make(name), {}, {{"Update", [](CoreProbe& p) { throw std::runtime_error("fail " + p.Name()); }}});
  CoreProbe* last = AddProbe(*Make("Last"));
  LogMark log;
  Frames(1);
  for (const char* name : {"fail One", "fail Two", "fail Three"}) EXPECT_TRUE(log.Has(name)) << name;
  // Exactly one error for each of the three, so none was swallowed and none was logged twice.
  EXPECT_EQ(log.Errors(), 3u);
  EXPECT_EQ(last->updates, 1);
}

}  // namespace
}  // namespace coretest
