#pragma once
// The main-thread queue: any thread posts an action; the engine's main thread runs the posted
// actions in the order they were posted, at the start of every frame. An action posted while the
// queue drains runs in the next frame.
#include <functional>
#include <mutex>
#include <vector>

namespace engine {

class MainThreadQueue {
 public:
  static void Post(std::function<void()> action);
  /// Runs every action posted before the call; an action that throws is logged and skipped.
  static void Drain();
  static std::size_t Pending();
  static void Clear();
};

}  // namespace engine
