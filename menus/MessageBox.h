#pragma once
// The menus' message box, closed by its "BMessageBack" button.
#include <string>

#include "engine/Audio.h"
#include "engine/Component.h"
#include "engine/ui/UILabel.h"
#include "engine/ui/UISprite.h"
#include "engine/ui/UITweener.h"
#include "engine/ui/UIWidget.h"

namespace tg {
using namespace engine;

/// The dimmed background goes back to depth 10 (and transparent if a reward message had it up,
/// which `rewardedComp` says and is cleared); the box becomes transparent.
void CloseMessageBox(UISprite* dimmed, UIWidget* box, bool& rewardedComp);

/// A message over the dimmed background: the background fades in, the text is set at font size
/// 24 and the box becomes opaque.
void OpenMessageBox(const Ref<UITweener>& dimmed, UILabel* label, UIWidget* box, const std::string& text);

/// The success sound of a purchase or a reward, at full volume and normal pitch.
void PlaySuccess(AudioSource* source, AudioClip* clip);

}  // namespace tg
