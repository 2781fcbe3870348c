#pragma once
// The main-thread queue: any thread posts an action; the engine's main thread runs the posted
// actions in the order they were posted, at the start of every frame. An action posted while the
// queue drains runs in the next frame.
//
// An action that calls into an engine object carries that object's life token: if the object is
// destroyed before the action's turn comes, the action is dropped, not run. A worker thread only
// copies the token (taken on the main thread when the work was started); only the main thread
// reads whether its owner is alive.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/Object.h"

namespace engine {

class MainThreadQueue {
 public:
  /// Queues `action` to run on the main thread.
  static void Post(std::function<void()> action);
  /// Queues `action`; it is dropped at its turn if the object owning `owner` is gone by then.
  static void Post(std::shared_ptr<const LifeToken> owner, std::function<void()> action);
  /// Same, for an object that is alive now; call it on the main thread (a worker copies the token
  /// when its work starts and posts with that).
  static void Post(const Object& owner, std::function<void()> action);
  /// Runs every action posted before the call; an action that throws is logged and skipped.
  static void Drain();
  static std::size_t Pending();
  static void Clear();
};

}  // namespace engine
