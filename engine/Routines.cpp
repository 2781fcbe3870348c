/*
 * Runs behaviours' coroutines and delayed method calls against the engine's frame count and
 * clocks. Start stores a routine in an array entry, links its slot to the owner and runs it at
 * once to its first wait; RunRoutines later tests the waits and resumes what is due. Ending a
 * routine only empties its entry, so indices hold while routines start and stop one another, and
 * RunRoutines closes the gaps at its end. Invokes follow the same pattern: cancelling marks an
 * entry, and RunInvokes erases it after its loop.
 */
#include "engine/Routines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <new>

#include <fmt/format.h>

#include "engine/BlockPool.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/Time.h"

namespace engine {

namespace {
// Absorbs rounding in summed frame times: ten steps of 0.1 add up to 0.9999999999999999, which
// still has to count as reaching 1.0.
constexpr double kTimeEpsilon = 1e-9;

// Durations often come from floats: 0.1f widens to 0.10000000149..., which lands a whole frame
// late against frame times summed in double (and repeats drift further). A duration that is
// exactly a float is taken as the shortest decimal that float prints as, i.e. as it was written.
double WrittenSeconds(double seconds) {
  float f = static_cast<float>(seconds);
  if (!std::isfinite(f) || static_cast<double>(f) != seconds) return seconds;
  char text[32];
  auto printed = std::to_chars(text, text + sizeof text, f);
  double written = seconds;
  // `written` already holds the input, which stays the result if parsing fails.
  std::from_chars(text, printed.ptr, written);
  return written;
}
}  // namespace

// Routine frames ---------------------------------------------------------------------------------

namespace detail {
void* AllocateRoutineFrame(std::size_t size) { return TakeBlock(BlockPool::RoutineFrames, size); }

void FreeRoutineFrame(void* frame, std::size_t size) noexcept { GiveBlock(BlockPool::RoutineFrames, frame, size); }
}  // namespace detail

// Awaiting a routine ------------------------------------------------------------------------------

Routine::promise_type::Awaiter Routine::promise_type::await_transform(Routine child) {
  Wait w;
  w.kind = Wait::Kind::Routine;
  // Without an owner or a valid child the wait gets a state that is already done, so WaitOver
  // reads it as over instead of holding the parent forever.
  if (owner && child.valid()) {
    RoutineHandle h = owner->gameObject().engine().StartRoutine(*owner, std::move(child));
    w.routine = h.state();
  } else {
    w.routine = std::make_shared<RoutineState>();
    w.routine->done = true;
  }
  return Awaiter{*this, std::move(w)};
}

RoutineScheduler::~RoutineScheduler() { Clear(); }

void RoutineScheduler::Clear() {
  for (Active& r : routines_) {
    if (r.handle) r.handle.destroy();
    r.handle = {};
    // Handles share the state and can outlive the scheduler; with the slot cut off, Stop returns
    // early instead of following a dangling pointer.
    r.slot->state->slot = nullptr;
    Unlink(*r.slot);
  }
  routines_.clear();
  ended_ = 0;
  invokes_.clear();  // their owners are gone by now: nothing to count down
}

// Routines ---------------------------------------------------------------------------------------

void RoutineScheduler::Link(RoutineSlot& slot) {
  // The list is circular, so the first slot's `prevOwned` is the tail and appending needs no walk.
  // With A and B linked, adding C makes B point on to C, C on to A, and A back to C.
  RoutineSlot*& first = slot.owner->routines_;
  if (!first) {
    first = &slot;
    slot.prevOwned = slot.nextOwned = &slot;
    return;
  }
  RoutineSlot* last = first->prevOwned;
  slot.prevOwned = last;
  slot.nextOwned = first;
  last->nextOwned = &slot;
  first->prevOwned = &slot;
}

void RoutineScheduler::Unlink(RoutineSlot& slot) {
  // A routine stopped during its own run gets here twice, from Cancel and then from Finish; the
  // null link makes the second call do nothing.
  if (!slot.nextOwned) return;
  RoutineSlot*& first = slot.owner->routines_;
  if (slot.nextOwned == &slot) {
    first = nullptr;
  } else {
    slot.prevOwned->nextOwned = slot.nextOwned;
    slot.nextOwned->prevOwned = slot.prevOwned;
    if (first == &slot) first = slot.nextOwned;
  }
  slot.prevOwned = slot.nextOwned = nullptr;
}

inline void RoutineScheduler::Resume(std::size_t index) {
  // While this is set, Cancel leaves the frame alone, since destroying a coroutine that is not
  // suspended is undefined behaviour.
  routines_[index].running = true;
  Routine::Handle handle = routines_[index].handle;
  handle.resume();
  // The routine may have started others, which moves the array.
  Active& r = routines_[index];
  r.running = false;
  auto& promise = handle.promise();
  if (promise.error) [[unlikely]] {
    try {
      std::rethrow_exception(promise.error);
    } catch (...) {
      Engine::LogCurrentException(r.slot->owner, "routine");
    }
    r.cancelled = true;
  }
  // `cancelled` also covers a routine that stopped itself and then reached another wait: it is no
  // longer in its owner's list and must not be resumed.
  if (r.cancelled || handle.done()) return Finish(r);
  const Wait& w = promise.wait;
  r.kind = w.kind;
  // RunRoutines skips entries suspended in the current frame, so even a wait of zero frames or
  // seconds lasts until the next one. A one-frame wait made in frame 10 resumes in frame 11.
  r.suspendedFrame = time_.frameCount;
  switch (w.kind) {
    case Wait::Kind::Frames: r.resumeFrame = time_.frameCount + w.frames; break;
    case Wait::Kind::GameTime: r.until = time_.time + WrittenSeconds(w.seconds); break;
    case Wait::Kind::RealTime: r.until = time_.unscaledTime + WrittenSeconds(w.seconds); break;
    case Wait::Kind::Condition:
    case Wait::Kind::Routine: break;  // the predicate and the awaited routine stay in the promise
  }
}

RoutineHandle RoutineScheduler::Start(Behaviour& owner, Routine routine) {
  auto state = std::make_shared<RoutineState>();
  if (!routine.valid()) {
    state->done = true;
    return RoutineHandle(state);
  }
  // A refused routine returns a handle that reads as done, so whoever waits on it goes on.
  if (!owner.gameObject().activeInHierarchy() || owner.DestroyRequested()) {
    Debug::LogError(fmt::format("Routine not started: {} is inactive", Engine::Describe(&owner)));
    state->done = true;
    return RoutineHandle(state);
  }
  auto slot = std::make_unique<RoutineSlot>();
  slot->owner = &owner;
  slot->state = state;
  // This is the position the push_back below will fill. The slot is a separate heap object, so
  // pointers to it survive the array's growth.
  slot->index = routines_.size();
  state->slot = slot.get();
  Link(*slot);
  Active r;
  r.handle = routine.Release();
  r.handle.promise().owner = &owner;
  r.slot = std::move(slot);
  routines_.push_back(std::move(r));
  // The entry must be complete by now: the routine may stop itself or start others during this
  // first run.
  Resume(routines_.size() - 1);
  return RoutineHandle(state);
}

void RoutineScheduler::Finish(Active& r) {
  r.handle.destroy();
  r.handle = {};
  r.slot->state->done = true;
  r.slot->state->slot = nullptr;
  Unlink(*r.slot);
  ++ended_;
}

void RoutineScheduler::Cancel(Active& r) {
  r.cancelled = true;
  if (!r.running) {
    Finish(r);
    return;
  }
  // Stopped from inside its own run: the frame goes once it suspends.
  r.slot->state->done = true;
  Unlink(*r.slot);
}

bool RoutineScheduler::WaitOver(const Active& r) const {
  switch (r.kind) {
    case Wait::Kind::Frames: return time_.frameCount >= r.resumeFrame;
    case Wait::Kind::GameTime: return time_.time + kTimeEpsilon >= r.until;
    case Wait::Kind::RealTime: return time_.unscaledTime + kTimeEpsilon >= r.until;
    case Wait::Kind::Condition: {
      const auto& condition = r.handle.promise().wait.condition;
      // An empty predicate never comes true, so such a routine waits until it is stopped.
      return condition && condition();
    }
    case Wait::Kind::Routine: {
      const auto& child = r.handle.promise().wait.routine;
      // A stopped child also reads as done, so stopping it releases its parent.
      return !child || child->done;
    }
  }
  return false;
}

void RoutineScheduler::RunRoutines() {
  const long frame = time_.frameCount;
  // By index: a resumed routine may start others, which are appended (and run up to their first
  // wait at once, so they are not due in this phase).
  for (std::size_t i = 0, n = routines_.size(); i < n; ++i) {
    Active& r = routines_[i];
    if (!r.handle || r.cancelled || r.suspendedFrame >= frame) continue;
    bool due;
    if (r.kind == Wait::Kind::Frames) {
      due = frame >= r.resumeFrame;  // most waits: checked here, with nothing that can throw
    } else {
      due = false;
      if (!engine_.Guard(r.slot->owner, "routine condition", [&] { due = WaitOver(r); })) {
        Active& failed = routines_[i];  // the predicate may have started routines
        failed.cancelled = true;
        Finish(failed);
        continue;
      }
    }
    if (due) Resume(i);
  }
  if (!ended_) return;
  // Closes the gaps while keeping start order. With entries A, ended, C, C moves from 2 to 1 and
  // its slot's index must follow, because Stop and StopAll find entries through it.
  std::size_t w = 0;
  for (std::size_t i = 0; i < routines_.size(); ++i) {
    if (!routines_[i].handle) continue;
    if (w != i) {
      routines_[w] = std::move(routines_[i]);
      routines_[w].slot->index = w;
    }
    ++w;
  }
  routines_.resize(w);
  ended_ = 0;
}

void RoutineScheduler::Stop(const RoutineHandle& handle) {
  const auto& state = handle.state();
  if (!state || !state->slot) return;
  RoutineSlot& slot = *state->slot;
  // A handle of another engine's routine names nothing here.
  if (&slot.owner->gameObject().engine() != &engine_) return;
  Active& r = routines_[slot.index];
  if (r.handle) Cancel(r);
}

// Cancel unlinks the slot even when its routine is still running, so each pass takes the head off
// the list and the loop can end.
void RoutineScheduler::StopAll(Behaviour& owner) {
  while (RoutineSlot* slot = owner.routines_) Cancel(routines_[slot->index]);
}

std::size_t RoutineScheduler::running() const {
  std::size_t n = 0;
  // Ended entries stay in the array until RunRoutines squeezes them out, so its size would count
  // too many.
  for (const Active& r : routines_)
    if (r.handle && !r.cancelled) ++n;
  return n;
}

// Invokes ----------------------------------------------------------------------------------------

void RoutineScheduler::AddInvoke(Behaviour& owner, std::string_view method, double delay, double rate) {
  if (!owner.GetType().FindMethod(method)) {
    Debug::LogError(fmt::format("Invoke: {} has no method \"{}\"", Engine::Describe(&owner), method));
    return;
  }
  // A negative delay counts as zero, so the invoke is due in the next invoke phase. A negative
  // rate is stored as it is, because it marks a single call.
  invokes_.push_back({&owner, std::string(method), time_.time + std::max(0.0, WrittenSeconds(delay)),
                      rate < 0 ? rate : WrittenSeconds(rate)});
  ++owner.invokes_;
}

// Callers check `cancelled` first; a second call for the same entry would lower the owner's count
// twice.
void RoutineScheduler::CancelInvoke(InvokeSlot& inv) {
  inv.cancelled = true;
  --inv.owner->invokes_;
}

void RoutineScheduler::CancelInvokes(Behaviour& owner, std::string_view method) {
  // The owner's count of live invokes spares a scan of the whole list when it has none.
  if (!owner.invokes_) return;
  for (auto& inv : invokes_)
    if (!inv.cancelled && inv.owner == &owner && (method.empty() || inv.method == method)) CancelInvoke(inv);
}

bool RoutineScheduler::HasInvoke(const Behaviour& owner, std::string_view method) const {
  if (!owner.invokes_) return false;
  for (auto& inv : invokes_)
    if (!inv.cancelled && inv.owner == &owner && (method.empty() || inv.method == method)) return true;
  return false;
}

void RoutineScheduler::RunInvokes() {
  if (invokes_.empty()) return;
  // The count is fixed up front, so invokes added by the called methods wait for the next phase.
  for (std::size_t i = 0, n = invokes_.size(); i < n; ++i) {
    if (invokes_[i].cancelled || time_.time + kTimeEpsilon < invokes_[i].due) continue;
    Behaviour* owner = invokes_[i].owner;
    // Copied because the called method may add invokes, which can move the array and its strings.
    std::string method = invokes_[i].method;
    // A single invoke is cancelled before its call, so HasInvoke no longer reports it inside the
    // method. A repeating one advances from its due time, not from now: due at 1.0 with rate 0.5
    // and run at 1.2, it is next due at 1.5. The 1e-3 floor keeps a zero rate moving forward.
    if (invokes_[i].rate < 0)
      CancelInvoke(invokes_[i]);
    else
      invokes_[i].due += std::max(invokes_[i].rate, 1e-3);
    engine_.CallMethod(*owner, method, {});
  }
  invokes_.erase(std::remove_if(invokes_.begin(), invokes_.end(), [](auto& s) { return s.cancelled; }),
                 invokes_.end());
}

}  // namespace engine
