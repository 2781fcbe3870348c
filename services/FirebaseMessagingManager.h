#pragma once
// The push-messaging side of the service: registers for registration tokens and incoming
// messages when created, marks the messaging state on the first run, and subscribes the device
// to the "REMOTE_CONFIG" topic once the service is ready. Tokens and messages may arrive on the
// service's thread; they are handled on the main thread.
#include "engine/Component.h"

namespace tg {
using namespace engine;

class FirebaseMessagingManager final : public Behaviour {
  ENGINE_TYPE(FirebaseMessagingManager, Behaviour)

 public:
  void Awake() override;
  void OnDestroy() override;

  void OnTokenReceived(const std::string& token);
  void OnMessageReceived(const std::string& sender);

 private:
  void OnReady();
  bool role_ = false;
};

}  // namespace tg
