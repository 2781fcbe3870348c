#include "game/GameVariables.h"

namespace tg {

ENGINE_DEFINE_TYPE(GameVariables)

void GameVariables::Awake() {
  if (!instance) instance = this;
}

void GameVariables::ReflectStatic(FieldVisitor& v) {
  v.Field("instance", instance);
  v.Field("cash", cash);
  v.Field("fuelInput", fuelInput);
  v.Field("vehicleIndex", vehicleIndex);
  v.Field("selectedJob", selectedJob);
}

void GameVariables::ResetStatics() {
  instance.reset();
  cash = 0;
  fuelInput = 0;
  vehicleIndex = 0;
  selectedJob = {};
}

}  // namespace tg
