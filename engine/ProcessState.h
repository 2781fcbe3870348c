#pragma once
// Process-wide state: what lives outside any one engine (the level registry's statics, the
// main-thread queue, static events, settings held in statics) and so would leak from one launch
// into the next in the same process (a test program, a relaunch). Each module registers how to
// put its own part back to a fresh process's values when it registers its types; every launch
// resets all of it before the new engine is made, so no caller resets statics by hand.
#include <functional>
#include <string>
#include <vector>

namespace engine {

class ProcessState {
 public:
  /// Registers the reset named `name`; registering a name again replaces its reset in place.
  /// Resets run in the order their names were first registered.
  static void Register(std::string name, std::function<void()> reset);
  /// Runs every registered reset. Main thread only, with no engine running.
  static void ResetAll();
  /// The registered names, in order.
  static std::vector<std::string> Names();
};

}  // namespace engine
