// Routines: every kind of wait, their exact frame counts, stopping, and the life of the coroutine
// frame when the owner is deactivated or destroyed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#include "engine/Engine.h"
#include "engine/Routine.h"
#include "engine/Time.h"
#include "tests/engine/support/Probe.h"

namespace coretest {
namespace {

using engine::GameObject;
using engine::Routine;
using engine::RoutineHandle;
using Entries = std::vector<std::string>;

/// Counts its own destruction; placed as a local in a routine body, it shows when the coroutine
/// frame is torn down (and that it is torn down once).
struct Sentinel {
  // Borrowed, so the int has to outlive the coroutine frame. Routines therefore build the Sentinel
  // in place; a copy would add a second count for the same frame.
  int* count;
  ~Sentinel() { ++*count; }
};

/// A routine parameter that counts once when the coroutine frame holding it goes, even if the
/// body never ran; the moved-from copies do not count.
class FrameTracker {
 public:
  explicit FrameTracker(int* count) : count_(count) {}
  // A coroutine moves its by-value parameters into its frame. Nulling the source here leaves the
  // frame's own copy as the one that counts, so the caller's temporary adds nothing when it goes.
  FrameTracker(FrameTracker&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
  FrameTracker& operator=(FrameTracker&&) = delete;
  ~FrameTracker() {
    if (count_) ++*count_;
  }

 private:
  int* count_;
};

// Writes into the same journal as the probes' callbacks, so a test can check the order of marks
// against callbacks. Mark("second") in frame 5 gives "second@5".
void Mark(const std::string& what) {
  Journal().push_back(what + "@" + std::to_string(engine::Time::frameCount()));
}

/// The routines' own marks ("what@frame"), without the probes' callbacks.
Entries TakeMarks() {
  // Entries without an '@', such as "Owner.Update", are dropped rather than put back, so a later
  // TakeJournal() will not find them.
  Entries out;
  for (auto& e : TakeJournal())
    if (e.find('@') != std::string::npos) out.push_back(e);
  return out;
}

// The wait is taken by value and so lives in the coroutine frame for as long as the routine is
// suspended on it. resumedAt is borrowed and must outlive the routine; it stays untouched if the
// routine is stopped before the wait ends.
template <class W>
Routine AwaitOnce(W wait, long* resumedAt) {
  co_await wait;
  *resumedAt = engine::Time::frameCount();
}

// Has no end of its own, so a count in destroyed means the frame was torn down from outside. The
// run up to the first wait is not counted: after the start resumes is 0, after three frames 3.
// Both ints must outlive the routine.
Routine Guarded(int* destroyed, int* resumes) {
  Sentinel s{destroyed};
  for (;;) {
    co_await engine::NextFrame();
    ++*resumes;
  }
}

// Common start for these tests: one active object with one probe on it, and a journal emptied of
// whatever setting them up wrote.
class RoutineTest : public EngineTest {
 protected:
  RoutineTest() : owner(Make("Owner")), probe(AddProbe(*owner)) { TakeJournal(); }
  // Must stay declared before probe: members are initialised in declaration order, and probe is
  // built from *owner.
  GameObject* owner;
  CoreProbe* probe;
};

// Running up to the first wait ------------------------------------------------------------------

Routine Steps() {
  Mark("begin");
  co_await engine::NextFrame();
  Mark("second");
  co_await engine::WaitFrames(2);
  Mark("third");
}

// Started in frame 4, the routine writes "begin@4" inside StartCoroutine. NextFrame resumes it in
// frame 5, and WaitFrames(2), counted from there, in frame 7, where the body ends.
TEST_F(RoutineTest, RunsSynchronouslyToItsFirstWaitThenInTheRoutinePhase) {
  Frames(4);
  TakeJournal();
  RoutineHandle h = probe->StartCoroutine(Steps());
  // Takes the whole journal rather than just the marks, which also shows that starting a routine
  // triggers no callback of the probe.
  EXPECT_EQ(TakeJournal(), Entries{"begin@4"});
  EXPECT_FALSE(h.done());
  EXPECT_EQ(engine.runningRoutines(), 1u);
  Frames(3);
  // Resumes after Update and before LateUpdate of the frame.
  EXPECT_EQ(TakeJournal(), (Entries{"Owner.FixedUpdate", "Owner.Update", "second@5", "Owner.LateUpdate",
                                    "Owner.FixedUpdate", "Owner.Update", "Owner.LateUpdate", "Owner.FixedUpdate",
                                    "Owner.Update", "third@7", "Owner.LateUpdate"}));
  EXPECT_TRUE(h.done());
  EXPECT_EQ(engine.runningRoutines(), 0u);
}

// A default-made Routine has no coroutine behind it. Both its handle and a default RoutineHandle
// report done, so callers can ask done() without checking for an empty handle first.
TEST_F(RoutineTest, InvalidRoutineGivesADoneHandle) {
  RoutineHandle h = probe->StartCoroutine(Routine());
  EXPECT_TRUE(h.done());
  EXPECT_TRUE(RoutineHandle().done());
  EXPECT_EQ(engine.runningRoutines(), 0u);
}

// Exact frame counts ----------------------------------------------------------------------------

struct WaitCase {
  const char* name;
  // Builds a fresh routine around the wait under test. The std::function hides the wait's type, so
  // that different kinds of wait fit in one table.
  std::function<Routine(long*)> make;
  // Real length of each frame, before timeScale is applied.
  double frameSeconds;
  float timeScale;
  long frames;  // the routine resumes in this frame after the one it waited in
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct. It has to stay in the namespace of WaitCase.
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitFramesTest : public RoutineTest, public ::testing::WithParamInterface<WaitCase> {};

// Five frames run first, so the count is taken from a start other than frame 0. For WaitFrames3
// the routine starts in frame 5 and must resume in frame 8, and 8 - 5 = 3.
TEST_P(WaitFramesTest, ResumesOnTheExactFrame) {
  const WaitCase& c = GetParam();
  engine::Time::SetTimeScale(c.timeScale);
  Frames(5, c.frameSeconds);
  long resumedAt = -1;
  const long start = engine::Time::frameCount();
  RoutineHandle h = probe->StartCoroutine(c.make(&resumedAt));
  // The three spare frames let a late wait report its wrong count while still bounding the loop.
  // If the routine never resumes, resumedAt stays -1 and the difference comes out negative, which
  // matches no case.
  for (long i = 1; i <= c.frames + 3 && resumedAt < 0; ++i) engine.RunFrame(c.frameSeconds);
  EXPECT_EQ(resumedAt - start, c.frames);
  EXPECT_TRUE(h.done());
}

// Keeps its own copy of the wait and hands a new copy to each routine, so one table entry can be
// started any number of times.
template <class W>
std::function<Routine(long*)> Await(W w) {
  return [w](long* at) { return AwaitOnce(w, at); };
}

// Expected frames are the wait divided by the game time per frame, rounded up, and at least 1:
// 0.25 s at 0.1 s a frame is 2.5, so 3. At half speed a 1/60 s frame gives 1/120 s of game time,
// so one second takes 120 frames. Realtime waits divide by the real frame length, hence 60 even at
// scale 0. The names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Waits, WaitFramesTest,
    ::testing::Values(
        WaitCase{"NextFrame", Await(engine::NextFrame{}), 1.0 / 60, 1, 1},
        WaitCase{"WaitFrames1", Await(engine::WaitFrames{1}), 1.0 / 60, 1, 1},
        WaitCase{"WaitFrames3", Await(engine::WaitFrames{3}), 1.0 / 60, 1, 3},
        WaitCase{"WaitFrames0MeansOne", Await(engine::WaitFrames{0}), 1.0 / 60, 1, 1},
        WaitCase{"WaitFramesNegativeMeansOne", Await(engine::WaitFrames{-4}), 1.0 / 60, 1, 1},
        WaitCase{"WaitFramesIgnoreTimeScale", Await(engine::WaitFrames{2}), 1.0 / 60, 0, 2},
        WaitCase{"Seconds0", Await(engine::WaitForSeconds{0}), 1.0 / 60, 1, 1},
        WaitCase{"Seconds1At60", Await(engine::WaitForSeconds{1}), 1.0 / 60, 1, 60},
        WaitCase{"SecondsHalfAt60", Await(engine::WaitForSeconds{0.5}), 1.0 / 60, 1, 30},
        WaitCase{"SecondsTenthAt60", Await(engine::WaitForSeconds{0.1}), 1.0 / 60, 1, 6},
        WaitCase{"Seconds1At30", Await(engine::WaitForSeconds{1}), 1.0 / 30, 1, 30},
        WaitCase{"Seconds1At144", Await(engine::WaitForSeconds{1}), 1.0 / 144, 1, 144},
        WaitCase{"Seconds1AtTenths", Await(engine::WaitForSeconds{1}), 0.1, 1, 10},
        WaitCase{"SecondsQuarterAtTenths", Await(engine::WaitForSeconds{0.25}), 0.1, 1, 3},
        WaitCase{"Seconds1HalfSpeed", Await(engine::WaitForSeconds{1}), 1.0 / 60, 0.5f, 120},
        WaitCase{"Seconds1DoubleSpeed", Await(engine::WaitForSeconds{1}), 1.0 / 60, 2, 30},
        // Seconds held in a float (0.1f is a little above 0.1) still count as written.
        WaitCase{"SecondsTenthAsFloatAt60", Await(engine::WaitForSeconds{0.1f}), 1.0 / 60, 1, 6},
        WaitCase{"SecondsFloatAtTenths", Await(engine::WaitForSeconds{0.7f}), 0.1, 1, 7},
        WaitCase{"RealtimeFloatAtTenths", Await(engine::WaitForSecondsRealtime{0.3f}), 0.1, 1, 3},
        WaitCase{"Realtime1At60", Await(engine::WaitForSecondsRealtime{1}), 1.0 / 60, 1, 60},
        WaitCase{"Realtime1Frozen", Await(engine::WaitForSecondsRealtime{1}), 1.0 / 60, 0, 60},
        WaitCase{"Realtime1HalfSpeed", Await(engine::WaitForSecondsRealtime{1}), 1.0 / 60, 0.5f, 60},
        WaitCase{"RealtimeHalfAt50", Await(engine::WaitForSecondsRealtime{0.5}), 1.0 / 50, 1, 25},
        WaitCase{"RealtimeTenthAtTenths", Await(engine::WaitForSecondsRealtime{0.3}), 0.1, 1, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Time gathered before the freeze is kept: 30 frames give half a second, 600 frozen ones add
// nothing, 29 more reach 59/60 s, and the last completes the second. That is frame 30 + 600 + 29 +
// 1 = 660.
TEST_F(RoutineTest, GameTimeWaitIsFrozenAtTimeScaleZero) {
  long resumedAt = -1;
  probe->StartCoroutine(AwaitOnce(engine::WaitForSeconds{1}, &resumedAt));
  Frames(30);
  engine::Time::SetTimeScale(0);
  Frames(600);
  EXPECT_EQ(resumedAt, -1) << "ten real seconds at time scale 0 are no game time";
  engine::Time::SetTimeScale(1);
  Frames(29);
  EXPECT_EQ(resumedAt, -1);
  Frames(1);
  EXPECT_EQ(resumedAt, 660);
}

// Conditions ------------------------------------------------------------------------------------

struct ConditionCase {
  const char* name;
  bool waitWhile;
};

class ConditionTest : public RoutineTest, public ::testing::WithParamInterface<ConditionCase> {};

// The two predicates are opposites, so in both branches the routine goes on once *flag is true,
// and one set of expectations serves both kinds. checks counts the evaluations. The lambdas
// capture plain pointers, so the flag and the counters must outlive the routine.
Routine AwaitCondition(bool waitWhile, const bool* flag, long* resumedAt, int* checks) {
  if (waitWhile)
    co_await engine::WaitWhile{[flag, checks] {
      ++*checks;
      return !*flag;
    }};
  else
    co_await engine::WaitUntil{[flag, checks] {
      ++*checks;
      return *flag;
    }};
  *resumedAt = engine::Time::frameCount();
}

// The condition is evaluated in frames 1 to 7 and not at the start: five checks while the flag is
// false, one more in frame 6, and the one in frame 7 that succeeds. Frame 8 also runs and must add
// no check.
TEST_P(ConditionTest, ChecksEveryFrameAndResumesTheFrameItHolds) {
  bool flag = false;
  long resumedAt = -1;
  int checks = 0;
  probe->StartCoroutine(AwaitCondition(GetParam().waitWhile, &flag, &resumedAt, &checks));
  Frames(5);
  EXPECT_EQ(resumedAt, -1);
  EXPECT_EQ(checks, 5) << "once a frame";
  // Set during Update of frame 7: the routine phase of that same frame sees it.
  probe->hooks["Update"] = [&](CoreProbe&) {
    if (engine::Time::frameCount() == 7) flag = true;
  };
  Frames(3);
  EXPECT_EQ(resumedAt, 7);
  EXPECT_EQ(checks, 7);
}

// Starting does not evaluate the predicate at all, hence zero checks even though the flag is
// already true. The first evaluation comes in frame 1 and resumes the routine there.
TEST_P(ConditionTest, AlreadyHoldingStillWaitsForTheNextFrame) {
  bool flag = true;
  long resumedAt = -1;
  int checks = 0;
  probe->StartCoroutine(AwaitCondition(GetParam().waitWhile, &flag, &resumedAt, &checks));
  EXPECT_EQ(resumedAt, -1);
  EXPECT_EQ(checks, 0);
  Frames(1);
  EXPECT_EQ(resumedAt, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConditionTest,
                         ::testing::Values(ConditionCase{"WaitUntil", false}, ConditionCase{"WaitWhile", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The frame owns the flag several times over: once as the parameter and once in each predicate,
// including the one that is not awaited. All of these must be released when the frame goes.
Routine AwaitOwningPredicate(std::shared_ptr<bool> flag, bool waitWhile, long* resumedAt) {
  // Named waits: g++ 12 destroys a co_await operand temporary that owns memory twice.
  engine::WaitUntil until{[flag] { return *flag; }};
  engine::WaitWhile whileNot{[flag] { return !*flag; }};
  if (waitWhile)
    co_await whileNot;
  else
    co_await until;
  *resumedAt = engine::Time::frameCount();
}

// The use count stands in for a leak check: above 1 while the routine waits, and back to 1, the
// test's own pointer, both after a normal end and after an early stop.
TEST_P(ConditionTest, PredicateThatOwnsStateIsReleasedWhenTheRoutineEnds) {
  for (bool stopEarly : {false, true}) {
    SCOPED_TRACE(stopEarly ? "stopped" : "finished");
    auto flag = std::make_shared<bool>(false);
    long resumedAt = -1;
    RoutineHandle h = probe->StartCoroutine(AwaitOwningPredicate(flag, GetParam().waitWhile, &resumedAt));
    Frames(2);
    EXPECT_GT(flag.use_count(), 1) << "held by the waiting routine";
    if (stopEarly)
      probe->StopCoroutine(h);
    else
      *flag = true;
    Frames(2);
    EXPECT_TRUE(h.done());
    // Two frames ran since the flag was set and the routine resumed in the first of them, hence
    // one less than the current frame. A stopped routine never reaches its last line, so -1 stays.
    EXPECT_EQ(resumedAt, stopEarly ? -1 : engine::Time::frameCount() - 1);
    EXPECT_EQ(flag.use_count(), 1) << "every copy of the predicate is gone";
  }
}

// Nested routines -------------------------------------------------------------------------------

Routine Inner(int frames, int* destroyed) {
  Sentinel s{destroyed};
  Mark("inner.begin");
  co_await engine::WaitFrames{frames};
  Mark("inner.end");
}

// Awaiting Inner starts it as a routine of its own, with its own entry in runningRoutines(). The
// destroyed counter is only passed on, so it tells about Inner's frame and not this one.
Routine Outer(int innerFrames, int* destroyed) {
  Mark("outer.begin");
  co_await Inner(innerFrames, destroyed);
  Mark("outer.after");
  co_await engine::NextFrame();
  Mark("outer.end");
}

// Inner starts in frame 0 and ends in frame 2, Outer notices in frame 3, and its own NextFrame
// brings it to the end in frame 4. The fifth frame would show any stray extra resume.
TEST_F(RoutineTest, AwaitingARoutineRunsItAndResumesAfterItEnds) {
  int innerDestroyed = 0;
  RoutineHandle h = probe->StartCoroutine(Outer(2, &innerDestroyed));
  EXPECT_EQ(TakeJournal(), (Entries{"outer.begin@0", "inner.begin@0"})) << "both run at once to their first wait";
  EXPECT_EQ(engine.runningRoutines(), 2u);
  Frames(5);
  Entries marks = TakeMarks();
  // The parent is looked at before its child in the routine phase, so it sees the child's end
  // one frame later.
  EXPECT_EQ(marks, (Entries{"inner.end@2", "outer.after@3", "outer.end@4"}));
  EXPECT_EQ(innerDestroyed, 1);
  EXPECT_TRUE(h.done());
}

// The co_return is what makes this a coroutine; without it the body would be a plain function that
// returns no Routine.
Routine Empty() { co_return; }

Routine AwaitEmpty() {
  Mark("before");
  co_await Empty();
  Mark("after");
}

// Empty is already finished when the await begins, yet AwaitEmpty still suspends: "after" comes in
// frame 1 and not in frame 0.
TEST_F(RoutineTest, AwaitingARoutineThatEndsAtOnceResumesNextFrame) {
  probe->StartCoroutine(AwaitEmpty());
  EXPECT_EQ(TakeJournal(), Entries{"before@0"});
  Frames(1);
  EXPECT_EQ(TakeMarks(), Entries{"after@1"});
}

// Stopped while Outer is suspended on Inner, so both frames have to go at once. Inner would have
// ended in frame 10; the 12 frames run after reactivation go past that point, so a surviving
// routine would leave a mark.
TEST_F(RoutineTest, DeactivatingTheOwnerStopsNestedRoutinesToo) {
  int innerDestroyed = 0;
  RoutineHandle h = probe->StartCoroutine(Outer(10, &innerDestroyed));
  Frames(2);
  owner->SetActive(false);
  EXPECT_EQ(innerDestroyed, 1);
  EXPECT_TRUE(h.done());
  EXPECT_EQ(engine.runningRoutines(), 0u);
  owner->SetActive(true);
  TakeJournal();
  Frames(12);
  EXPECT_EQ(TakeMarks(), Entries{});
}

// Stopping --------------------------------------------------------------------------------------

struct StopCase {
  const char* name;
  // Gets both the probe and the handle, though only stopping by handle needs the latter; the other
  // ways reach the routine through its owner.
  std::function<void(CoreProbe&, const RoutineHandle&)> stop;
  bool stopsAtOnce;  // or at the end of the frame (destroys)
};
// Lets GoogleTest print the case by name, as for WaitCase.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopTest : public RoutineTest, public ::testing::WithParamInterface<StopCase> {};

// One body checks both kinds of stop. With an immediate one resumes stays at 3; an object or
// behaviour marked for destruction lives to the end of the frame, so its routine may run a fourth
// time. The bystander resumes in every frame, 3 + 1 + 3 = 7.
TEST_P(StopTest, EndsTheRoutineAndDestroysItsFrameOnce) {
  const StopCase& c = GetParam();
  int destroyed = 0, resumes = 0;
  RoutineHandle h = probe->StartCoroutine(Guarded(&destroyed, &resumes));
  // A second behaviour's routine on another object keeps running throughout.
  CoreProbe* bystander = AddProbe(*Make("Bystander"));
  int otherDestroyed = 0, otherResumes = 0;
  bystander->StartCoroutine(Guarded(&otherDestroyed, &otherResumes));
  Frames(3);
  ASSERT_EQ(resumes, 3);

  c.stop(*probe, h);
  if (c.stopsAtOnce) {
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(h.done());
  }
  Frames(1);
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(h.done());
  // Taken after the frame in which a deferred destroy takes effect, so from here on the count may
  // not change for either kind.
  const int resumesAfterStop = resumes;
  EXPECT_LE(resumesAfterStop, 4) << "at most the frame of a deferred destroy";
  Frames(3);
  EXPECT_EQ(resumes, resumesAfterStop);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(otherResumes, 7);
  EXPECT_EQ(otherDestroyed, 0);
  // Needed as well as checked: Guarded never ends by itself, and a frame left for the engine's
  // teardown would write to otherDestroyed after this function's locals are gone.
  bystander->StopAllCoroutines();
  EXPECT_EQ(otherDestroyed, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, StopTest,
    ::testing::Values(
        StopCase{"StopCoroutine", [](CoreProbe& p, const RoutineHandle& h) { p.StopCoroutine(h); }, true},
        StopCase{"StopAllCoroutines", [](CoreProbe& p, const RoutineHandle&) { p.StopAllCoroutines(); }, true},
        StopCase{"DeactivateObject", [](CoreProbe& p, const RoutineHandle&) { p.gameObject().SetActive(false); },
                 true},
        StopCase{"DeactivateParent",
                 [](CoreProbe& p, const RoutineHandle&) {
                   // The object itself is never switched off here. It becomes inactive through its
                   // new parent, and that has to stop its routines just as a direct
                   // SetActive(false) does.
                   GameObject* parent = engine::Engine::Current().CreateGameObject("Parent");
                   p.transform().SetParent(&parent->transform());
                   parent->SetActive(false);
                 },
                 true},
        StopCase{"DestroyObject", [](CoreProbe& p, const RoutineHandle&) { engine::Destroy(&p.gameObject()); }, false},
        StopCase{"DestroyBehaviour", [](CoreProbe& p, const RoutineHandle&) { engine::Destroy(&p); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Both routines belong to the same probe. In the first frame each resumes once; then a is stopped
// and b goes on for two frames, giving 1 and 3.
TEST_F(RoutineTest, StopCoroutineStopsOnlyThatRoutine) {
  int aDestroyed = 0, aResumes = 0, bDestroyed = 0, bResumes = 0;
  RoutineHandle a = probe->StartCoroutine(Guarded(&aDestroyed, &aResumes));
  RoutineHandle b = probe->StartCoroutine(Guarded(&bDestroyed, &bResumes));
  Frames(1);
  probe->StopCoroutine(a);
  probe->StopCoroutine(a);  // again: nothing more happens
  Frames(2);
  EXPECT_EQ(aDestroyed, 1);
  EXPECT_EQ(aResumes, 1);
  EXPECT_EQ(bDestroyed, 0);
  EXPECT_EQ(bResumes, 3);
  EXPECT_TRUE(a.done());
  EXPECT_FALSE(b.done());
  probe->StopCoroutine(b);
  EXPECT_EQ(bDestroyed, 1);
}

// Counterpart to deactivation: SetEnabled(false) on the behaviour leaves its routines running,
// while SetActive(false) on the object ends them.
TEST_F(RoutineTest, DisablingTheOwnerDoesNotStopItsRoutines) {
  int destroyed = 0, resumes = 0;
  probe->StartCoroutine(Guarded(&destroyed, &resumes));
  probe->SetEnabled(false);
  Frames(3);
  EXPECT_EQ(resumes, 3);
  EXPECT_EQ(destroyed, 0);
  probe->StopAllCoroutines();
  EXPECT_EQ(destroyed, 1);
}

TEST_F(RoutineTest, ShuttingTheEngineDownDestroysSuspendedFrames) {
  // Declared outside the inner block because the frame is destroyed by the engine's destructor at
  // the end of that block, and the Sentinel writes here at that moment.
  int destroyed = 0, resumes = 0;
  {
    // A second engine nested within the fixture's one. It is driven through its own RunFrame,
    // since the fixture's Frames() runs the other engine.
    engine::Engine other;
    GameObject* go = other.CreateGameObject("Elsewhere");
    AddProbe(*go)->StartCoroutine(Guarded(&destroyed, &resumes));
    other.RunFrame(1.0 / 60);
    EXPECT_EQ(resumes, 1);
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(&engine::Engine::Current(), &engine) << "the outer engine is current again";
}

// A routine acting on its own object ------------------------------------------------------------

Routine DeactivateSelf(GameObject* self, int* destroyed) {
  Sentinel s{destroyed};
  co_await engine::NextFrame();
  self->SetActive(false);
  Mark("after deactivating");  // the body runs on to its next wait
  co_await engine::NextFrame();
  Mark("never");
}

TEST_F(RoutineTest, RoutineThatDeactivatesItsOwnObjectEndsAtItsNextWait) {
  int destroyed = 0;
  RoutineHandle h = probe->StartCoroutine(DeactivateSelf(owner, &destroyed));
  Frames(1);
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(h.done());
  // Activating the object again shows that the routine was ended and not paused: three more frames
  // bring no "never".
  owner->SetActive(true);
  Frames(3);
  EXPECT_EQ(TakeMarks(), Entries{"after deactivating@1"});
}

Routine DestroySelf(GameObject* self, int* destroyed) {
  Sentinel s{destroyed};
  co_await engine::NextFrame();
  engine::Destroy(self);
  Mark("asked");
  co_await engine::NextFrame();
  Mark("never");
}

// The destroy is deferred, so the body still writes "asked" in frame 1. After that frame owner and
// probe point to destroyed objects; the test goes on with ref, the journal and its own locals
// only.
TEST_F(RoutineTest, RoutineThatDestroysItsOwnObjectIsDestroyedWithIt) {
  int destroyed = 0;
  engine::Ref<GameObject> ref(owner);
  probe->StartCoroutine(DestroySelf(owner, &destroyed));
  Frames(1);
  EXPECT_EQ(destroyed, 1) << "gone with the object at the end of the frame";
  EXPECT_FALSE(ref);
  Frames(2);
  EXPECT_EQ(TakeMarks(), Entries{"asked@1"});
}

// As with deactivation, stopping from inside the body is put off until the next co_await, so
// "after stop" is still written.
Routine StopSelf(CoreProbe* self, int* destroyed) {
  Sentinel s{destroyed};
  co_await engine::NextFrame();
  self->StopAllCoroutines();
  Mark("after stop");
  co_await engine::NextFrame();
  Mark("never");
}

TEST_F(RoutineTest, RoutineThatStopsItselfEndsAtItsNextWait) {
  int destroyed = 0;
  RoutineHandle h = probe->StartCoroutine(StopSelf(probe, &destroyed));
  Frames(3);
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(h.done());
  EXPECT_EQ(TakeMarks(), Entries{"after stop@1"});
}

// Failures --------------------------------------------------------------------------------------

Routine ThrowAfter(int frames, int* destroyed) {
  Sentinel s{destroyed};
  for (int i = 0; i < frames; ++i) co_await engine::NextFrame();
  throw std::runtime_error("routine broke");
}

TEST_F(RoutineTest, ExceptionIsLoggedAndEndsTheRoutineOnly) {
  // Covers both places an exception can come from. Neither may escape to the caller or disturb the
  // Guarded routine beside it, which resumes in all four frames of each round.
  for (int frames : {0, 2}) {
    SCOPED_TRACE(frames);
    LogMark log;
    int destroyed = 0, otherDestroyed = 0, otherResumes = 0;
    RoutineHandle other = probe->StartCoroutine(Guarded(&otherDestroyed, &otherResumes));
    RoutineHandle h = probe->StartCoroutine(ThrowAfter(frames, &destroyed));
    Frames(4);
    EXPECT_TRUE(h.done());
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(log.Has("routine broke")) << log.Text();
    EXPECT_TRUE(log.Has("CoreProbe.routine")) << log.Text();
    EXPECT_EQ(otherResumes, 4);
    EXPECT_FALSE(other.done());
    // Ends the Guarded routine before this round's counters go out of scope, as its frame holds
    // pointers to them.
    probe->StopAllCoroutines();
  }
}

Routine BadCondition(int* destroyed) {
  Sentinel s{destroyed};
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // gives no condition to test.
  co_await engine::WaitUntil{[]() -> bool { throw std::runtime_error("condition broke"); }};
  Mark("never");
}

// The predicate throws in the routine phase, not in the routine's own body, and the result is
// still the same: the error is logged, the frame is destroyed and the body does not go on.
TEST_F(RoutineTest, ExceptionInAConditionIsLoggedAndEndsTheRoutine) {
  LogMark log;
  int destroyed = 0;
  RoutineHandle h = probe->StartCoroutine(BadCondition(&destroyed));
  Frames(2);
  EXPECT_TRUE(h.done());
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(log.Has("condition broke")) << log.Text();
  EXPECT_EQ(TakeMarks(), Entries{});
}

// The tracker is never used in the body; it is there to live in the frame. ran is set before the
// first wait, so it tells whether the body was entered at all.
Routine Tracked([[maybe_unused]] FrameTracker tracker, bool* ran) {
  *ran = true;
  co_await engine::NextFrame();
}

// Calling Tracked() only creates the suspended frame; the body would run once StartCoroutine
// accepts it. A refused routine therefore leaves ran false, but its frame with the tracker inside
// still has to be released.
TEST_F(RoutineTest, StartingOnAnInactiveObjectLogsAndDoesNothing) {
  owner->SetActive(false);
  LogMark log;
  int frames = 0;
  bool ran = false;
  RoutineHandle h = probe->StartCoroutine(Tracked(FrameTracker(&frames), &ran));
  EXPECT_TRUE(h.done());
  EXPECT_FALSE(ran);
  EXPECT_EQ(frames, 1) << "the coroutine frame is released at once";
  EXPECT_TRUE(log.Has("Routine not started")) << log.Text();
  EXPECT_TRUE(log.Has("\"Owner\"")) << log.Text();
  EXPECT_EQ(engine.runningRoutines(), 0u);
}

// Starting depends on the object being active, not on the behaviour being enabled, so unlike the
// inactive case the body runs at once.
TEST_F(RoutineTest, StartingOnADisabledBehaviourOfAnActiveObjectRuns) {
  probe->SetEnabled(false);
  int frames = 0;
  bool ran = false;
  RoutineHandle h = probe->StartCoroutine(Tracked(FrameTracker(&frames), &ran));
  EXPECT_TRUE(ran);
  Frames(1);
  EXPECT_TRUE(h.done());
  EXPECT_EQ(frames, 1);
}

TEST_F(RoutineTest, RoutinesStartedFromCallbacksOfEveryPhaseRun) {
  struct Started {
    // Stays -1 if the routine never resumes, which fails the check for a frame above 0.
    long at = -1;
  };
  // Routines hold pointers to the values in this map while later callbacks insert more. std::map
  // keeps its elements in place on insertion; a container that moves them would leave those
  // pointers dangling.
  std::map<std::string, Started> resumed;
  for (const char* callback : {"Awake", "OnEnable", "Start", "FixedUpdate", "Update", "LateUpdate"}) {
    // Created inactive so that the hook is in place before Awake and OnEnable run, which happens
    // when the object is activated below.
    GameObject* go = MakeInactive(callback);
    AddProbe(*go, {}, {{callback, [&resumed, callback](CoreProbe& p) {
                          // FixedUpdate, Update and LateUpdate come round every frame; without
                          // this check each call would start another routine and overwrite the
                          // recorded frame.
                          if (resumed.count(callback)) return;
                          resumed[callback];
                          p.StartCoroutine(AwaitOnce(engine::NextFrame{}, &resumed[callback].at));
                        }}});
    go->SetActive(true);
  }
  Frames(4);
  for (auto& [callback, started] : resumed) EXPECT_GT(started.at, 0) << callback;
  EXPECT_EQ(resumed.size(), 6u);
}

}  // namespace
}  // namespace coretest

namespace coretest {
namespace {

// The name is taken by value so the frame owns it; a reference to the caller's temporary would
// dangle after the first wait. Marks once at the start and once a frame after that: Tag("b1", 4)
// started in frame 0 marks in frames 0 to 3 and ends in frame 4.
Routine Tag(std::string name, int times) {
  for (int i = 0; i < times; ++i) {
    Mark(name);
    co_await engine::NextFrame();
  }
}

// Big frames take another pool block size than small ones.
Routine Bulky(int* out) {
  // Read again after the wait, so the array has to be kept in the coroutine frame, and that is
  // what makes the frame big.
  char scratch[3000] = {};
  scratch[2999] = 1;
  co_await engine::NextFrame();
  *out += scratch[2999];
}

// The routines of the two owners are started alternately, so removing a1 and a2 takes entries from
// between the others. b1 and b2 must neither miss a frame nor change places.
TEST_F(RoutineTest, DestroyingOneOwnerLeavesEveryOtherRoutineInStartOrder) {
  GameObject* other = Make("Other");
  CoreProbe* second = AddProbe(*other);
  TakeJournal();
  probe->StartCoroutine(Tag("a1", 4));
  second->StartCoroutine(Tag("b1", 4));
  probe->StartCoroutine(Tag("a2", 4));
  second->StartCoroutine(Tag("b2", 4));
  TakeMarks();
  engine.Destroy(owner);
  Frames(1);  // the destroy takes effect at the end of this frame
  EXPECT_EQ(TakeMarks(), (Entries{"a1@1", "b1@1", "a2@1", "b2@1"}));
  Frames(2);
  EXPECT_EQ(TakeMarks(), (Entries{"b1@2", "b2@2", "b1@3", "b2@3"}));
  EXPECT_EQ(engine.runningRoutines(), 2u);
  Frames(1);
  EXPECT_EQ(engine.runningRoutines(), 0u);
}

// Stops the middle one of three, so both its neighbours have to survive the removal and keep their
// order. Later stopping the rest must leave no routine to mark in the next frame.
TEST_F(RoutineTest, StoppingOneOfSeveralKeepsTheOthersAndAStoppedHandleStaysDone) {
  RoutineHandle first = probe->StartCoroutine(Tag("x", 5));
  RoutineHandle middle = probe->StartCoroutine(Tag("y", 5));
  RoutineHandle last = probe->StartCoroutine(Tag("z", 5));
  TakeMarks();
  probe->StopCoroutine(middle);
  probe->StopCoroutine(middle);  // twice is harmless
  EXPECT_TRUE(middle.done());
  Frames(1);
  EXPECT_EQ(TakeMarks(), (Entries{"x@1", "z@1"}));
  probe->StopAllCoroutines();
  EXPECT_TRUE(first.done());
  EXPECT_TRUE(last.done());
  Frames(1);
  EXPECT_TRUE(TakeMarks().empty());
}

// Passes the fixture's engine a live handle that belongs to another engine. Neither the foreign
// routine nor the local one started in the same way may be stopped by it.
TEST_F(RoutineTest, AHandleOfAnotherEnginesRoutineStopsNothingHere) {
  engine::Engine other;
  CoreProbe* foreign = AddProbe(*other.CreateGameObject("Foreign"));
  RoutineHandle theirs = foreign->StartCoroutine(Tag("f", 3));
  RoutineHandle ours = probe->StartCoroutine(Tag("o", 3));
  TakeMarks();
  engine.StopRoutine(theirs);
  EXPECT_FALSE(theirs.done());
  Frames(1);
  EXPECT_EQ(TakeMarks(), Entries{"o@1"});
  EXPECT_FALSE(ours.done());
}

// Each round starts 300 routines, one in three of them Bulky, and stops some while new ones are
// still being added, so big and small frames are released and allocated in mixed order. The later
// rounds repeat this after every earlier routine has ended.
TEST_F(RoutineTest, ManyRoutinesOfDifferentFrameSizesComeAndGo) {
  int sum = 0;
  for (int round = 0; round < 3; ++round) {
    std::vector<RoutineHandle> handles;
    for (int i = 0; i < 300; ++i) {
      handles.push_back(probe->StartCoroutine(i % 3 ? Tag("t", 1) : Bulky(&sum)));
      // The new handle is pushed first, so i / 2 is always a valid index, even for i = 0. No frame
      // has run since the round began, so the routine stopped here is still at its first wait, and
      // a stopped Bulky adds nothing to sum.
      if (i % 7 == 0) probe->StopCoroutine(handles[i / 2]);
    }
    Frames(2);
    for (auto& h : handles) EXPECT_TRUE(h.done());
  }
  TakeMarks();
  EXPECT_GT(sum, 0);
  EXPECT_EQ(engine.runningRoutines(), 0u);
}

}  // namespace
}  // namespace coretest
