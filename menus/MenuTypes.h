#pragma once
// Registers the menus' component types (the screens and their small behaviours).
namespace tg {
void RegisterMenuTypes();
}
