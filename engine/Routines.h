#pragma once
// The engine's schedule of routines and invokes (see Routine.h and Behaviour::Invoke). Internal
// to the engine: behaviours reach it through Behaviour and Engine.
//
// Routines resume in the order they were started, invokes fire in the order they were added.
// Each behaviour links its own routines and counts its own invokes, so stopping everything of
// one behaviour (as every destroy does) costs what that behaviour has, not what the scene has.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Routine.h"

namespace engine {

class Engine;
struct TimeState;

/// What stays put for the whole life of a started routine: its owner, its handle's state and
/// its place in the owner's list. The frame-by-frame part lives in the scheduler's array.
struct RoutineSlot {
  Behaviour* owner = nullptr;
  std::shared_ptr<RoutineState> state;
  // Neighbours in the owner's circular list; null once unlinked.
  RoutineSlot* prevOwned = nullptr;
  RoutineSlot* nextOwned = nullptr;
  std::size_t index = 0;  // in the scheduler's array
};

class RoutineScheduler {
 public:
  RoutineScheduler(Engine& engine, const TimeState& time) : engine_(engine), time_(time) {}
  ~RoutineScheduler();
  RoutineScheduler(const RoutineScheduler&) = delete;
  RoutineScheduler& operator=(const RoutineScheduler&) = delete;

  RoutineHandle Start(Behaviour& owner, Routine routine);
  void Stop(const RoutineHandle& handle);
  void StopAll(Behaviour& owner);
  std::size_t running() const;
  /// The routine phase: every routine whose wait is over resumes.
  void RunRoutines();

  void AddInvoke(Behaviour& owner, std::string_view method, double delay, double rate);
  void CancelInvokes(Behaviour& owner, std::string_view method);  // empty: all
  bool HasInvoke(const Behaviour& owner, std::string_view method) const;
  /// The invoke phase: every invoke that is due calls its method.
  void RunInvokes();

  /// Drops everything without resuming or calling anything (engine shutdown).
  void Clear();

 private:
  // One started routine, in start order. The routine phase walks these in one pass, so they are
  // kept small and side by side.
  struct Active {
    Routine::Handle handle;
    long suspendedFrame = 0;
    long resumeFrame = 0;  // Frames
    double until = 0;      // GameTime, RealTime
    std::unique_ptr<RoutineSlot> slot;
    Wait::Kind kind = Wait::Kind::Frames;
    bool running = false;
    bool cancelled = false;
  };

  struct InvokeSlot {
    Behaviour* owner;
    std::string method;
    double due;
    double rate;  // < 0: once
    bool cancelled = false;
  };

  void Resume(std::size_t index);
  bool WaitOver(const Active& routine) const;
  /// Ends the routine: its frame goes (unless it is running; Resume finishes it then) and its
  /// handle reads as done.
  void Cancel(Active& routine);
  void Finish(Active& routine);
  static void Link(RoutineSlot& slot);
  static void Unlink(RoutineSlot& slot);
  void CancelInvoke(InvokeSlot& inv);

  Engine& engine_;
  const TimeState& time_;
  std::vector<Active> routines_;
  std::size_t ended_ = 0;  // entries whose routine has ended, squeezed out after the phase
  std::vector<InvokeSlot> invokes_;
};

}  // namespace engine
