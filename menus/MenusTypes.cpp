/*
 * Adds the menu components to the engine's type table; it must run before a scene that uses them
 * is loaded, and a new component needs its own line here.
 */
#include "menus/MenusTypes.h"

#include "engine/TypeInfo.h"
#include "menus/DebugActivator.h"
#include "menus/GarageMenu.h"
#include "menus/MainMenu.h"
#include "menus/SaveData.h"
#include "menus/TabManager.h"
#include "menus/TruckSelection.h"

namespace tg {

void RegisterMenusTypes() {
  engine::Types::Add<SaveData>();
  engine::Types::Add<MainMenu>();
  engine::Types::Add<GarageMenu>();
  engine::Types::Add<TruckSelection>();
  engine::Types::Add<TabManager>();
  engine::Types::Add<DebugActivator>();
  engine::Types::Add<TweenOnEnableForSeconds>();
  engine::Types::Add<SplashEvents>();
}

}  // namespace tg
