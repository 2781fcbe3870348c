#pragma once
// The menus' message box, closed by its "BMessageBack" button.
#include "engine/ui/UISprite.h"
#include "engine/ui/UIWidget.h"

namespace tg {
using namespace engine;

/// The dimmed background goes back to depth 10 (and transparent if a reward message had it up,
/// which `rewardedComp` says and is cleared); the box becomes transparent.
void CloseMessageBox(UISprite* dimmed, UIWidget* box, bool& rewardedComp);

}  // namespace tg
