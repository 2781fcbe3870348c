/*
 * Connects the service's messaging callbacks to the analytics log. Awake installs the two
 * listeners, which post their text to the main-thread queue, where the matching handler logs it as
 * an event.
 */
#include "services/FirebaseMessagingManager.h"

#include "engine/Log.h"
#include "engine/MainThreadQueue.h"
#include "engine/persist/Preferences.h"
#include "sdk/analytics/AnalyticsService.h"
#include "services/FirebaseAnalyticsManager.h"
#include "services/FirebaseManager.h"

namespace tg {

ENGINE_DEFINE_TYPE(FirebaseMessagingManager)

namespace {
constexpr const char* kStateKey = "firebase_messaging_state_main";
}

// FirebaseManager claims its instance before adding this component, so the test already sees the
// right owner. With no manager at all the role is taken too.
void FirebaseMessagingManager::Awake() {
  // Only the manager that holds the role speaks for the service.
  if (FirebaseManager::instance && &FirebaseManager::instance->gameObject() != &gameObject()) return;
  role_ = true;
  Ref<FirebaseMessagingManager> self(this);
  // The posted task looks the object up through the Ref when it runs, because the object may be
  // destroyed between the callback and the main thread's turn.
  auto onMain = [self](void (FirebaseMessagingManager::*handler)(const std::string&), std::string text) {
    MainThreadQueue::Post([self, handler, text = std::move(text)] {
      if (FirebaseMessagingManager* m = self.get()) (m->*handler)(text);
    });
  };
  sdk::AnalyticsService::Current().SetMessagingListeners(
      [onMain](std::string token) { onMain(&FirebaseMessagingManager::OnTokenReceived, std::move(token)); },
      [onMain](std::string sender) { onMain(&FirebaseMessagingManager::OnMessageReceived, std::move(sender)); });
  // The manager flushes the preferences once its components are set up.
  if (!Preferences::HasKey(kStateKey)) Preferences::SetInt(kStateKey, 1);
  FirebaseManager::OnFirebaseInitialised.Subscribe([this] { OnReady(); }, this);
}

void FirebaseMessagingManager::OnDestroy() {
  FirebaseManager::OnFirebaseInitialised.UnsubscribeOwner(this);
  // A copy without the role installed no listeners and must not clear those of the one that did.
  if (role_) sdk::AnalyticsService::Current().SetMessagingListeners({}, {});
}

void FirebaseMessagingManager::OnReady() {
  FirebaseManager::OnFirebaseInitialised.UnsubscribeOwner(this);
  sdk::AnalyticsService::Current().SubscribeToTopic("REMOTE_CONFIG");
}

// A token may come before the service is ready; LogEvent then queues it.
void FirebaseMessagingManager::OnTokenReceived(const std::string& token) {
  FirebaseAnalyticsManager::LogEvent("messaging_token", "error", token);
  Debug::Log("Received messaging token!");
}

void FirebaseMessagingManager::OnMessageReceived(const std::string& sender) {
  FirebaseAnalyticsManager::LogEvent("messaging_message", "error", sender);
  Debug::Log("Received message from " + sender);
}

}  // namespace tg
