/*
 * Adds the manager to the engine's type registry and hooks its static reset into process state.
 */
#include "ads/AdsTypes.h"

#include "ads/AdMob_Manager.h"
#include "engine/ProcessState.h"
#include "engine/TypeInfo.h"

namespace tg {

void RegisterAdsTypes() {
  engine::Types::Add<AdMob_Manager>();
  engine::ProcessState::Register("ads.Statics", [] { AdMob_Manager::ResetStatics(); });
}

}  // namespace tg
