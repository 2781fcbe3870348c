#pragma once
// The host: launches the game as a player's launch does and runs its frames. Used by the
// headless runner, the automation driver, the autopilot, benchmarks and tests.
//
// Launch sequence: content::Launch (content/Launch.h) makes the engine, then scene 0 is loaded
// (its first objects are the long-lived managers and the first-run writer) and runs its first
// frame.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "content/Launch.h"
#include "engine/Engine.h"
#include "engine/persist/DataLock.h"

namespace app {

struct LaunchOptions : content::LaunchOptions {
  double step = 1.0 / 60.0;  // real seconds per frame
  std::optional<std::filesystem::path> audioOut;  // records the mixer's output, frame by frame
};

/// A launch that cannot go ahead; what() is the one line to show.
class LaunchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class App {
 public:
  /// Throws LaunchError when the data directory is in use by another running game.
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
  /// Runs after every frame, however it was started (a window host draws there).
  void SetAfterFrame(std::function<void()> hook) { afterFrame_ = std::move(hook); }
  /// Loads build scene `index` the way the game does (asynchronously) and runs frames until it
  /// has loaded and run its first frame. False if it did not load within `maxFrames`.
  bool LoadScene(int index, long maxFrames = 600);
  /// OnApplicationQuit and the final preference save; the destructor does it if not done.
  void Quit();

 private:
  std::optional<engine::persist::DataDirectoryLock> lock_;
  std::unique_ptr<engine::Engine> engine_;
  double step_;
  double elapsed_ = 0;
  bool quit_ = false;
  std::function<void()> afterFrame_;
};

}  // namespace app
