#pragma once
// Keeps its object alive across scene loads. The first copy (by object name) registers itself
// and survives; a copy created later, when its scene loads again, destroys its own object, so
// each long-lived object exists once.
#include <set>
#include <string>

#include "engine/Component.h"

namespace tg {
using namespace engine;

class DontDestroyOnLoad final : public Behaviour {
  ENGINE_TYPE(DontDestroyOnLoad, Behaviour)

 public:
  void Awake() override;
  void OnDestroy() override;
  /// Names registered so far (for tests).
  static const std::set<std::string>& registered();
  /// Frees every role, as in a fresh process (a launch does it).
  static void ForgetAll();

 private:
  bool registered_ = false;
};

}  // namespace tg
