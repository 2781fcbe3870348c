#include "services/ServicesTypes.h"

#include "engine/ProcessState.h"
#include "engine/TypeInfo.h"
#include "services/DontDestroyOnLoad.h"

namespace tg {

void RegisterServicesTypes() {
  Types::Add<DontDestroyOnLoad>();
  engine::ProcessState::Register("services.DontDestroyOnLoad", [] { DontDestroyOnLoad::ForgetAll(); });
}

}  // namespace tg
