#pragma once
// The host: launches the game as a player's launch does and runs its frames. Used by the
// headless runner, the automation driver, the autopilot, benchmarks and tests.
//
// Launch sequence: the data directory is set and the preferences are read, the content is
// registered, the random source is seeded, then scene 0 is loaded (its first objects are the
// long-lived managers and the first-run writer) and runs its first frame.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "content/Services.h"
#include "engine/Engine.h"

namespace app {

struct LaunchOptions {
  std::filesystem::path dataDir;  // empty: the default persistent data directory
  std::uint32_t seed = 1;
  double step = 1.0 / 60.0;       // real seconds per frame
  content::ServiceOptions services;
  /// Runs once the SDK stand-ins are set up and before scene 0 loads (tests script them here).
  std::function<void()> prepare;
};

class App {
 public:
  explicit App(const LaunchOptions& options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  engine::Engine& engine() { return *engine_; }
  double step() const { return step_; }
  void SetStep(double seconds) { step_ = seconds; }
  /// Real seconds run since launch.
  double elapsed() const { return elapsed_; }

  void Frame();
  void RunFrames(long n);
  /// Loads build scene `index` the way the game does (asynchronously) and runs frames until it
  /// has loaded and run its first frame. False if it did not load within `maxFrames`.
  bool LoadScene(int index, long maxFrames = 600);
  /// OnApplicationQuit and the final preference save; the destructor does it if not done.
  void Quit();

 private:
  std::unique_ptr<engine::Engine> engine_;
  double step_;
  double elapsed_ = 0;
  bool quit_ = false;
};

}  // namespace app
