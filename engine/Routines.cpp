#include "engine/Routines.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/Time.h"

namespace engine {

namespace {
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
  std::from_chars(text, printed.ptr, written);
  return written;
}
}  // namespace

Routine::promise_type::Awaiter Routine::promise_type::await_transform(Routine child) {
  Wait w;
  w.kind = Wait::Kind::Routine;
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
  for (auto& slot : routines_) {
    if (slot->handle) slot->handle.destroy();
    slot->handle = {};
    if (slot->state) slot->state->slot = nullptr;
    Unlink(*slot);
  }
  routines_.clear();
  invokes_.clear();  // their owners are gone by now: nothing to count down
}

// Routines ---------------------------------------------------------------------------------------

void RoutineScheduler::Link(RoutineSlot& slot) {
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

RoutineHandle RoutineScheduler::Start(Behaviour& owner, Routine routine) {
  auto state = std::make_shared<RoutineState>();
  if (!routine.valid()) {
    state->done = true;
    return RoutineHandle(state);
  }
  if (!owner.gameObject().activeInHierarchy() || owner.DestroyRequested()) {
    Debug::LogError(fmt::format("Routine not started: {} is inactive", Engine::Describe(&owner)));
    state->done = true;
    return RoutineHandle(state);
  }
  auto owned = std::make_unique<RoutineSlot>();
  RoutineSlot& slot = *owned;
  slot.handle = routine.Release();
  slot.handle.promise().owner = &owner;
  slot.owner = &owner;
  slot.state = state;
  state->slot = &slot;
  Link(slot);
  routines_.push_back(std::move(owned));
  Resume(slot);
  return RoutineHandle(state);
}

void RoutineScheduler::Finish(RoutineSlot& slot) {
  slot.handle.destroy();
  slot.handle = {};
  slot.state->done = true;
  slot.state->slot = nullptr;
  Unlink(slot);
}

void RoutineScheduler::Cancel(RoutineSlot& slot) {
  slot.cancelled = true;
  if (!slot.running) {
    Finish(slot);
    return;
  }
  // Stopped from inside its own run: the frame goes once it suspends.
  slot.state->done = true;
  Unlink(slot);
}

void RoutineScheduler::Resume(RoutineSlot& slot) {
  slot.running = true;
  slot.handle.resume();
  slot.running = false;
  auto& promise = slot.handle.promise();
  if (promise.error) {
    try {
      std::rethrow_exception(promise.error);
    } catch (...) {
      Engine::LogCurrentException(slot.owner, "routine");
    }
    slot.cancelled = true;
  }
  if (slot.cancelled || slot.handle.done()) return Finish(slot);
  const Wait& w = promise.wait;
  slot.kind = w.kind;
  slot.suspendedFrame = time_.frameCount;
  switch (w.kind) {
    case Wait::Kind::Frames: slot.resumeFrame = time_.frameCount + w.frames; break;
    case Wait::Kind::GameTime: slot.until = time_.time + WrittenSeconds(w.seconds); break;
    case Wait::Kind::RealTime: slot.until = time_.unscaledTime + WrittenSeconds(w.seconds); break;
    case Wait::Kind::Condition:
    case Wait::Kind::Routine: break;  // the predicate and the awaited routine stay in the promise
  }
}

bool RoutineScheduler::WaitOver(const RoutineSlot& slot) const {
  if (slot.suspendedFrame >= time_.frameCount) return false;
  switch (slot.kind) {
    case Wait::Kind::Frames: return time_.frameCount >= slot.resumeFrame;
    case Wait::Kind::GameTime: return time_.time + kTimeEpsilon >= slot.until;
    case Wait::Kind::RealTime: return time_.unscaledTime + kTimeEpsilon >= slot.until;
    case Wait::Kind::Condition: {
      const auto& condition = slot.handle.promise().wait.condition;
      return condition && condition();
    }
    case Wait::Kind::Routine: {
      const auto& child = slot.handle.promise().wait.routine;
      return !child || child->done;
    }
  }
  return false;
}

void RoutineScheduler::RunRoutines() {
  for (std::size_t i = 0, n = routines_.size(); i < n; ++i) {
    RoutineSlot& slot = *routines_[i];
    if (!slot.handle || slot.cancelled) continue;
    bool due = false;
    if (!engine_.Guard(slot.owner, "routine condition", [&] { due = WaitOver(slot); })) slot.cancelled = true;
    if (slot.cancelled) {
      Finish(slot);
      continue;
    }
    if (due) Resume(slot);
  }
  routines_.erase(std::remove_if(routines_.begin(), routines_.end(), [](auto& s) { return !s->handle; }),
                  routines_.end());
}

void RoutineScheduler::Stop(const RoutineHandle& handle) {
  const auto& state = handle.state();
  if (!state || !state->slot) return;
  RoutineSlot& slot = *state->slot;
  // A handle of another engine's routine names nothing here.
  if (&slot.owner->gameObject().engine() != &engine_ || !slot.handle) return;
  Cancel(slot);
}

void RoutineScheduler::StopAll(Behaviour& owner) {
  while (RoutineSlot* slot = owner.routines_) Cancel(*slot);
}

std::size_t RoutineScheduler::running() const {
  std::size_t n = 0;
  for (auto& slot : routines_)
    if (slot->handle && !slot->cancelled) ++n;
  return n;
}

// Invokes ----------------------------------------------------------------------------------------

void RoutineScheduler::AddInvoke(Behaviour& owner, std::string_view method, double delay, double rate) {
  if (!owner.GetType().FindMethod(method)) {
    Debug::LogError(fmt::format("Invoke: {} has no method \"{}\"", Engine::Describe(&owner), method));
    return;
  }
  invokes_.push_back({&owner, std::string(method), time_.time + std::max(0.0, WrittenSeconds(delay)),
                      rate < 0 ? rate : WrittenSeconds(rate)});
  ++owner.invokes_;
}

void RoutineScheduler::CancelInvoke(InvokeSlot& inv) {
  inv.cancelled = true;
  --inv.owner->invokes_;
}

void RoutineScheduler::CancelInvokes(Behaviour& owner, std::string_view method) {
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
  for (std::size_t i = 0, n = invokes_.size(); i < n; ++i) {
    if (invokes_[i].cancelled || time_.time + kTimeEpsilon < invokes_[i].due) continue;
    Behaviour* owner = invokes_[i].owner;
    std::string method = invokes_[i].method;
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
