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

struct RoutineSlot {
  Routine::Handle handle;
  Behaviour* owner = nullptr;
  // Neighbours in the owner's circular list; null once unlinked.
  RoutineSlot* prevOwned = nullptr;
  RoutineSlot* nextOwned = nullptr;
  std::shared_ptr<RoutineState> state;
  long resumeFrame = 0;
  long suspendedFrame = 0;
  double until = 0;
  Wait::Kind kind = Wait::Kind::Frames;
  bool running = false;
  bool cancelled = false;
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
  struct InvokeSlot {
    Behaviour* owner;
    std::string method;
    double due;
    double rate;  // < 0: once
    bool cancelled = false;
  };

  void Resume(RoutineSlot& slot);
  bool WaitOver(const RoutineSlot& slot) const;
  /// Ends the routine: its frame goes (unless it is running; Resume finishes it then) and its
  /// handle reads as done.
  void Cancel(RoutineSlot& slot);
  void Finish(RoutineSlot& slot);
  static void Link(RoutineSlot& slot);
  static void Unlink(RoutineSlot& slot);
  void CancelInvoke(InvokeSlot& inv);

  Engine& engine_;
  const TimeState& time_;
  // Owned one by one, so a slot stays put while its routine starts others.
  std::vector<std::unique_ptr<RoutineSlot>> routines_;
  std::vector<InvokeSlot> invokes_;
};

}  // namespace engine
