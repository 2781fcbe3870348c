#pragma once
// The engine's clocks. The host supplies each frame's real duration; game time advances by that
// times the time scale. All values are those of the current frame.
namespace engine {

struct TimeState {
  float deltaTime = 0;
  float unscaledDeltaTime = 0;
  double time = 0;
  double unscaledTime = 0;
  float timeScale = 1;
  long frameCount = 0;
};

class Time {
 public:
  // Inline: behaviours read the clocks many times a frame.
  /// Game seconds of this frame (real duration × time scale).
  static float deltaTime() { return clock().deltaTime; }
  static float unscaledDeltaTime() { return clock().unscaledDeltaTime; }
  /// Game seconds since start-up, this frame included (the first frame of 1/60 s reads 1/60).
  static double time() { return clock().time; }
  /// Real seconds since start-up, this frame included.
  static double unscaledTime() { return clock().unscaledTime; }
  static double realtimeSinceStartup() { return unscaledTime(); }
  static float timeScale() { return clock().timeScale; }
  /// Takes effect from the next frame on.
  static void SetTimeScale(float scale) { clock().timeScale = scale < 0 ? 0 : scale; }
  static long frameCount() { return clock().frameCount; }

 private:
  friend class Engine;
  // The clocks of the engine that is running (Engine::Current()), kept by the engine as it
  // changes.
  static TimeState& clock() {
    if (!clock_) NoEngineRunning();
    return *clock_;
  }
  [[noreturn]] static void NoEngineRunning();
  static inline TimeState* clock_ = nullptr;
};

}  // namespace engine
