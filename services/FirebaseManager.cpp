#include "services/FirebaseManager.h"

#include <random>

#include <fmt/format.h>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/MainThreadQueue.h"
#include "engine/persist/Preferences.h"
#include "sdk/analytics/AnalyticsService.h"
#include "services/FirebaseAnalyticsManager.h"
#include "services/FirebaseMessagingManager.h"
#include "services/ServiceInstance.h"

namespace tg {

ENGINE_DEFINE_TYPE(FirebaseManager)

Ref<FirebaseManager> FirebaseManager::instance;
StaticEvent<> FirebaseManager::OnFirebaseInitialised;
StaticEvent<> FirebaseManager::OnFirebaseInitialisationDone;
std::atomic<sdk::AnalyticsService*> FirebaseManager::app_{nullptr};
std::atomic<bool> FirebaseManager::isInitialised_{false};
std::atomic<bool> FirebaseManager::queueDrained_{false};
std::mutex FirebaseManager::queueMutex_;
std::deque<std::function<void()>> FirebaseManager::functionQueue_;

namespace {
constexpr const char* kUserIdKey = "firebase_user_id";

std::string NewGuid() {
  std::random_device rd;
  std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
  std::uint64_t hi = gen(), lo = gen();
  hi = (hi & ~0xF000ULL) | 0x4000ULL;                    // version 4
  lo = (lo & ~(0xC0ULL << 56)) | (0x80ULL << 56);        // RFC 4122 variant
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xFFFF, hi & 0xFFFF, lo >> 48,
                     lo & 0xFFFFFFFFFFFFULL);
}
}  // namespace

void FirebaseManager::Reflect(FieldVisitor& v) {
  v.Field("debugMode", debugMode);
  v.Field("uniqueGameIdentifier", uniqueGameIdentifier);
  v.Field("persistantUserId", persistantUserId_);
  v.Field("isFirstSession", isFirstSession_);
  // Readings for tools; the service and the queue alone change them.
  bool ready = IsInitialised();
  v.Field("isInitialised", ready);
  int queued = static_cast<int>(QueuedFunctions());
  v.Field("queuedFunctions", queued);
}

void FirebaseManager::ResetStatics() {
  instance.reset();
  OnFirebaseInitialised.Clear();
  OnFirebaseInitialisationDone.Clear();
  app_ = nullptr;
  isInitialised_ = false;
  queueDrained_ = false;
  std::lock_guard lock(queueMutex_);
  functionQueue_.clear();
}

bool FirebaseManager::IsInitialised() { return isInitialised_.load(std::memory_order_acquire); }

bool FirebaseManager::CanSendNow() { return queueDrained_ && IsInitialised(); }

void FirebaseManager::Awake() {
  if (!(role_ = ClaimInstance(instance, this))) return;  // a later copy stays inert
  {
    // A new manager is a new run of the service: calls queued for an earlier one are gone.
    std::lock_guard lock(queueMutex_);
    functionQueue_.clear();
  }
  queueDrained_ = false;
  isInitialised_ = false;
  app_ = nullptr;
  epochStart = std::chrono::system_clock::time_point{};
  if (Preferences::HasKey(kUserIdKey)) {
    persistantUserId_ = Preferences::GetString(kUserIdKey);
  } else {
    isFirstSession_ = true;
    persistantUserId_ = NewGuid();
    Preferences::SetString(kUserIdKey, persistantUserId_);
  }
  analyticsManager_ = AddComponentIfNotAlreadyAdded<FirebaseAnalyticsManager>(gameObject());
  messagingManager_ = AddComponentIfNotAlreadyAdded<FirebaseMessagingManager>(gameObject());
  // One flush for the new id and the messaging state of a first run (nothing to write later).
  Preferences::Save();
  OnFirebaseInitialised.Subscribe([this] { OnReady(); }, this);
}

void FirebaseManager::OnDestroy() {
  OnFirebaseInitialised.UnsubscribeOwner(this);
  ReleaseInstance(instance, this);
}

void FirebaseManager::Start() {
  if (!role_) return;
  sdk::AnalyticsService& service = sdk::AnalyticsService::Current();
  service.SetLogLevel(debugMode);
  sdk::AnalyticsService* servicePtr = &service;
  // The answers come on the service's worker thread: they touch only the two atomics and the
  // main-thread queue, never this object.
  service.CheckAndFixDependenciesAsync([servicePtr](sdk::DependencyStatus status) {
    if (status != sdk::DependencyStatus::Available) {
      Debug::LogError(std::string("Could not resolve all firebase dependencies: ") + sdk::DependencyStatusName(status));
      MainThreadQueue::Post([] { OnFirebaseInitialisationDone.Invoke(); });
      return;
    }
    app_.store(servicePtr, std::memory_order_release);
    isInitialised_.store(true, std::memory_order_release);
    MainThreadQueue::Post([] { OnFirebaseInitialised.Invoke(); });
    servicePtr->GetInstallationIdAsync([](std::string id) {
      Debug::Log("Firebase initialised successfully! Instance id: " + id);
      MainThreadQueue::Post([] { OnFirebaseInitialisationDone.Invoke(); });
    });
  });
}

void FirebaseManager::OnReady() {
  if (debugMode) Debug::Log("Firebase initialised, invoking queued functions..");
  OnFirebaseInitialised.UnsubscribeOwner(this);
  StartCoroutine(DrainQueue());
}

Routine FirebaseManager::DrainQueue() {
  co_await NextFrame();
  for (;;) {
    std::function<void()> action;
    {
      std::lock_guard lock(queueMutex_);
      if (functionQueue_.empty()) {
        // Set under the lock: an add racing with the end of the drain either lands in the queue
        // before this point (and runs above) or sees the drained flag and sends directly.
        queueDrained_ = true;
        break;
      }
      action = std::move(functionQueue_.front());
      functionQueue_.pop_front();
    }
    try {
      action();
    } catch (const std::exception& e) {
      Debug::LogError(std::string("A queued analytics call failed: ") + e.what());
    }
  }
}

void FirebaseManager::AddToInitialiseQueue(std::function<void()> function) {
  std::lock_guard lock(queueMutex_);
  functionQueue_.push_back(std::move(function));
}

std::size_t FirebaseManager::QueuedFunctions() {
  std::lock_guard lock(queueMutex_);
  return functionQueue_.size();
}

std::int64_t FirebaseManager::GetTimestamp() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - epochStart).count();
}

std::string FirebaseManager::GetPathFriendlyIdentifier() const {
  std::string out = uniqueGameIdentifier;
  for (char& c : out)
    if (c == '.') c = '_';
  return out;
}

}  // namespace tg
