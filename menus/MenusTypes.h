#pragma once
// Registration of the menus' behaviours (the player-state store and the menus), for scene files
// and lookups by name.
namespace tg {

void RegisterMenusTypes();

}  // namespace tg
