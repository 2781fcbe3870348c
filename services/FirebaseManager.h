#pragma once
// Start-up of the analytics, crash-reporting and messaging service, the player's persistent
// anonymous id, and the queue of analytics calls made before the service is ready.
//
// The service answers its dependency check on a worker thread; there only `isInitialised` and
// `app` are set and the events are posted to the main-thread queue. The queue of early calls is
// drained on the main thread one frame after `OnFirebaseInitialised`, in order, exactly once.
// Calls made after the service became ready but before that drain has finished join the end of
// the queue instead of overtaking it, so delivery keeps the order in which calls were made.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "engine/Component.h"
#include "engine/Events.h"
#include "engine/GameObject.h"
#include "engine/Routine.h"

namespace sdk {
class AnalyticsService;
}

namespace tg {
using namespace engine;

class FirebaseAnalyticsManager;
class FirebaseMessagingManager;

class FirebaseManager final : public Behaviour {
  ENGINE_TYPE(FirebaseManager, Behaviour)

 public:
  // Editor values.
  bool debugMode = false;
  std::string uniqueGameIdentifier = "unique_game_id";

  static Ref<FirebaseManager> instance;
  static StaticEvent<> OnFirebaseInitialised;
  static StaticEvent<> OnFirebaseInitialisationDone;

  const std::string& persistantUserId() const { return persistantUserId_; }
  bool isFirstSession() const { return isFirstSession_; }
  /// The service's default app once ready (nullptr before).
  sdk::AnalyticsService* app() const { return app_.load(); }
  FirebaseAnalyticsManager* analyticsManager() const { return analyticsManager_.get(); }
  FirebaseMessagingManager* messagingManager() const { return messagingManager_.get(); }
  std::chrono::system_clock::time_point epochStart;

  void Awake() override;
  void Start() override;
  void OnDestroy() override;
  void Reflect(FieldVisitor& v) override;

  /// Whether the service is ready (set from the service's worker thread).
  static bool IsInitialised();
  /// Ready, and the early calls have all been delivered: a call may go straight to the service.
  static bool CanSendNow();
  /// Appends an action to the queue of early calls; any thread.
  void AddToInitialiseQueue(std::function<void()> function);
  static std::size_t QueuedFunctions();
  /// Whole seconds since 1970-01-01 UTC, truncated.
  std::int64_t GetTimestamp() const;
  std::string GetPathFriendlyIdentifier() const;
  template <class T> static T* AddComponentIfNotAlreadyAdded(GameObject& obj) {
    if (T* c = obj.GetComponent<T>()) return c;
    return obj.AddComponent<T>();
  }

  /// A new launch: no instance, not ready, empty queue.
  static void ResetStatics();

 private:
  void OnReady();
  Routine DrainQueue();

  std::string persistantUserId_;
  bool isFirstSession_ = false;
  bool role_ = false;
  Ref<FirebaseAnalyticsManager> analyticsManager_;
  Ref<FirebaseMessagingManager> messagingManager_;
  static std::atomic<sdk::AnalyticsService*> app_;
  static std::atomic<bool> isInitialised_;
  static std::atomic<bool> queueDrained_;
  static std::mutex queueMutex_;
  static std::deque<std::function<void()>> functionQueue_;
};

}  // namespace tg
