/*
 * Registers the manager and widget types with the engine, plus a hook that resets the manager's
 * static state.
 */
#include "crosspromo/CrossPromoTypes.h"

#include "crosspromo/IAS_Manager.h"
#include "engine/ProcessState.h"
#include "engine/TypeInfo.h"

namespace tg {

void RegisterCrossPromoTypes() {
  engine::Types::Add<IAS_Manager>();
  engine::Types::Add<IAS_Handler>();
  engine::ProcessState::Register("crosspromo.Statics", [] { IAS_Manager::ResetStatics(); });
}

}  // namespace tg
