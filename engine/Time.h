#pragma once
// The engine's clocks. The host supplies each frame's real duration; game time advances by that
// times the time scale. All values are those of the current frame.
namespace engine {

class Time {
 public:
  /// Game seconds of this frame (real duration × time scale).
  static float deltaTime();
  static float unscaledDeltaTime();
  /// Game seconds since start-up, this frame included (the first frame of 1/60 s reads 1/60).
  static double time();
  /// Real seconds since start-up, this frame included.
  static double unscaledTime();
  static double realtimeSinceStartup() { return unscaledTime(); }
  static float timeScale();
  /// Takes effect from the next frame on.
  static void SetTimeScale(float scale);
  static long frameCount();
};

struct TimeState {
  float deltaTime = 0;
  float unscaledDeltaTime = 0;
  double time = 0;
  double unscaledTime = 0;
  float timeScale = 1;
  long frameCount = 0;
};

}  // namespace engine
