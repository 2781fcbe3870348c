/*
 * Adds the services' component types to the engine's type list and registers two reset callbacks
 * as process state, one for DontDestroyOnLoad and one for the managers' statics.
 */
#include "services/ServicesTypes.h"

#include "engine/ProcessState.h"
#include "engine/TypeInfo.h"
#include "services/ClickLockManager.h"
#include "services/CrossPlatformManager.h"
#include "services/DontDestroyOnLoad.h"
#include "services/FirebaseAnalyticsManager.h"
#include "services/FirebaseManager.h"
#include "services/FirebaseMessagingManager.h"
#include "services/JarLoader.h"
#include "services/RatingPopupManager.h"

namespace tg {

void RegisterServicesTypes() {
  using engine::Types;
  Types::Add<DontDestroyOnLoad>();
  Types::Add<JarLoader>();
  Types::Add<CrossPlatformManager>();
  Types::Add<RatingPopupManager>();
  Types::Add<FirebaseManager>();
  Types::Add<FirebaseAnalyticsManager>();
  Types::Add<FirebaseMessagingManager>();
  Types::Add<ClickLockManager>();
  // Registered under its own name because ResetServiceStatics does not call ForgetAll.
  engine::ProcessState::Register("services.DontDestroyOnLoad", [] { DontDestroyOnLoad::ForgetAll(); });
  engine::ProcessState::Register("services.Statics", ResetServiceStatics);
}

// A service that gains static state needs its reset called here, or values from one launch carry
// over to the next in the same process.
void ResetServiceStatics() {
  JarLoader::ResetStatics();
  CrossPlatformManager::ResetStatics();
  RatingPopupManager::ResetStatics();
  FirebaseManager::ResetStatics();
  ClickLockManager::ResetStatics();
}

}  // namespace tg
