#pragma once
// Routines: resumable steps written as C++20 coroutines, owned by a behaviour.
//
//   Routine Blink() {
//     co_await WaitForSeconds(1);          // game time; does not advance at time scale 0
//     co_await WaitForSecondsRealtime(0.5);
//     co_await NextFrame();
//     co_await WaitFrames(3);
//     co_await WaitUntil([&] { return op->isDone; });
//     co_await OtherRoutine();            // runs it and waits for it to finish
//   }
//   StartCoroutine(Blink());
//
// A routine runs at once up to its first wait and then resumes in the routine phase of later
// frames (after Update). It ends when it returns, when its owner stops it, or when the owner's
// object is deactivated or destroyed; an exception thrown inside it is logged and ends it.
//
// g++ 12 destroys a temporary in a co_await operand twice when its wait holds a predicate that
// owns memory (a lambda capturing a shared_ptr or a string by value): name such a wait first,
//   WaitUntil loaded{[op] { return op->isDone; }};
//   co_await loaded;
// Predicates capturing only references or pointers, like the [&] one above, are not affected.
#include <concepts>
#include <cstddef>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace engine {

class Behaviour;
struct RoutineSlot;

struct RoutineState {
  bool done = false;
  RoutineSlot* slot = nullptr;  // the scheduler's record while the routine runs
};

namespace detail {
// Coroutine frames of routines come from per-thread pools of equal-sized blocks, so the frames
// of routines started one after another lie side by side, as the routine phase walks them.
void* AllocateRoutineFrame(std::size_t size);
void FreeRoutineFrame(void* frame, std::size_t size) noexcept;
}  // namespace detail

struct NextFrame;
struct WaitFrames;
struct WaitForSeconds;
struct WaitForSecondsRealtime;

struct Wait {
  enum class Kind { Frames, GameTime, RealTime, Condition, Routine } kind = Kind::Frames;
  int frames = 1;         // Frames: resume after this many frames
  double seconds = 0;     // GameTime / RealTime: relative to the moment of the wait
  std::function<bool()> condition;  // Condition: resume once it returns true
  std::shared_ptr<RoutineState> routine;  // Routine: resume once it is done
};

class Routine {
 public:
  struct promise_type {
    Wait wait;
    std::exception_ptr error;
    Behaviour* owner = nullptr;  // set by the scheduler
    static void* operator new(std::size_t size) { return detail::AllocateRoutineFrame(size); }
    static void operator delete(void* frame, std::size_t size) noexcept { detail::FreeRoutineFrame(frame, size); }
    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }

    struct Awaiter {
      promise_type& promise;
      Wait wait;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<>) { promise.wait = std::move(wait); }
      void await_resume() const noexcept {}
    };
    template <class W>
      requires requires(const W& w) { { w.ToWait() } -> std::same_as<Wait>; }
    Awaiter await_transform(const W& w) { return Awaiter{*this, w.ToWait()}; }

    /// The waits on frames and time carry no predicate or routine: they are written straight
    /// into the promise, without building a Wait, since they are what routines await most.
    struct PlainAwaiter {
      promise_type& promise;
      Wait::Kind kind;
      int frames;
      double seconds;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<>) noexcept {
        // A predicate or routine left from an earlier wait stays until the next such wait
        // replaces it; the scheduler looks at them only for those kinds.
        Wait& w = promise.wait;
        w.kind = kind;
        w.frames = frames;
        w.seconds = seconds;
      }
      void await_resume() const noexcept {}
    };
    PlainAwaiter await_transform(const NextFrame&) { return {*this, Wait::Kind::Frames, 1, 0}; }
    inline PlainAwaiter await_transform(const WaitFrames& w);
    inline PlainAwaiter await_transform(const WaitForSeconds& w);
    inline PlainAwaiter await_transform(const WaitForSecondsRealtime& w);
    /// Awaiting another routine starts it under the same owner and waits for its end.
    Awaiter await_transform(Routine child);
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  Routine(Routine&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Routine& operator=(Routine&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine() { Reset(); }

  /// Hands the coroutine over to the scheduler.
  Handle Release() { return std::exchange(handle_, {}); }
  bool valid() const { return static_cast<bool>(handle_); }

 private:
  explicit Routine(Handle h) : handle_(h) {}
  void Reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  Handle handle_;
};

/// Identifies a started routine; stays valid (and reads as done) after it ends.
class RoutineHandle {
 public:
  RoutineHandle() = default;
  explicit RoutineHandle(std::shared_ptr<RoutineState> s) : state_(std::move(s)) {}
  bool done() const { return !state_ || state_->done; }
  const std::shared_ptr<RoutineState>& state() const { return state_; }

 private:
  std::shared_ptr<RoutineState> state_;
};

struct NextFrame {
  Wait ToWait() const { return {Wait::Kind::Frames, 1, 0, {}, {}}; }
};
// The waits have constructors, not only members, so that `WaitForSeconds(1)` also compiles with
// clang 14 (no parenthesized aggregate initialization there).
struct WaitFrames {
  explicit WaitFrames(int frames) : n(frames) {}
  int n;
  Wait ToWait() const { return {Wait::Kind::Frames, n < 1 ? 1 : n, 0, {}, {}}; }
};
struct WaitForSeconds {
  explicit WaitForSeconds(double seconds) : s(seconds) {}
  double s;
  Wait ToWait() const { return {Wait::Kind::GameTime, 1, s, {}, {}}; }
};
struct WaitForSecondsRealtime {
  explicit WaitForSecondsRealtime(double seconds) : s(seconds) {}
  double s;
  Wait ToWait() const { return {Wait::Kind::RealTime, 1, s, {}, {}}; }
};
struct WaitUntil {
  explicit WaitUntil(std::function<bool()> p) : pred(std::move(p)) {}
  std::function<bool()> pred;
  Wait ToWait() const { return {Wait::Kind::Condition, 1, 0, pred, {}}; }
};
struct WaitWhile {
  explicit WaitWhile(std::function<bool()> p) : pred(std::move(p)) {}
  std::function<bool()> pred;
  Wait ToWait() const {
    auto p = pred;
    return {Wait::Kind::Condition, 1, 0, [p] { return !p(); }, {}};
  }
};

inline Routine::promise_type::PlainAwaiter Routine::promise_type::await_transform(const WaitFrames& w) {
  return {*this, Wait::Kind::Frames, w.n < 1 ? 1 : w.n, 0};
}
inline Routine::promise_type::PlainAwaiter Routine::promise_type::await_transform(const WaitForSeconds& w) {
  return {*this, Wait::Kind::GameTime, 1, w.s};
}
inline Routine::promise_type::PlainAwaiter Routine::promise_type::await_transform(
    const WaitForSecondsRealtime& w) {
  return {*this, Wait::Kind::RealTime, 1, w.s};
}

}  // namespace engine
