#pragma once
// The panel convention: a panel is shown by playing its tween forward and hidden by playing it in
// reverse, and the tween's one completion handler is what deactivates (or destroys) the panel
// once hidden. Showing removes that handler, so a show that interrupts a hide cancels it.
//
// The handler stays registered after it has run, until the next Show removes it; hiding a panel
// that is already inactive adds it (or finds it there) but cannot run it, since an inactive
// object's tween does not advance, and the panel stays inactive.
#include <functional>

#include "engine/ui/UITweener.h"

namespace engine::UIPanel {

/// Activates the tween's object, drops a single pending completion handler, plays forward.
void Show(UITweener& tween);
/// Plays in reverse; adds a handler that deactivates the object if the tween has none.
void Hide(UITweener& tween);
/// As Hide, with `whenHidden` as the handler (e.g. to destroy the panel).
void Hide(UITweener& tween, std::function<void()> whenHidden);
/// Adds the deactivating handler if the tween has none, without playing.
void SetDeactivateOnFinish(UITweener& tween);

}  // namespace engine::UIPanel
