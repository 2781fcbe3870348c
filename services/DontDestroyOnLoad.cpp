#include "services/DontDestroyOnLoad.h"

#include "engine/Engine.h"

namespace tg {

ENGINE_DEFINE_TYPE(DontDestroyOnLoad)

namespace {
std::set<std::string>& Registry() {
  static std::set<std::string> names;
  return names;
}
}  // namespace

const std::set<std::string>& DontDestroyOnLoad::registered() { return Registry(); }

void DontDestroyOnLoad::ForgetAll() { Registry().clear(); }

void DontDestroyOnLoad::Awake() {
  if (Registry().count(gameObject().name)) {
    Destroy(&gameObject());
    return;
  }
  Registry().insert(gameObject().name);
  registered_ = true;
  Engine::Current().DontDestroyOnLoad(gameObject());
}

void DontDestroyOnLoad::OnDestroy() {
  // The role is free again once the registered copy is gone (an engine shutdown, a test).
  if (registered_) Registry().erase(gameObject().name);
}

}  // namespace tg
