#pragma once
// The menu music lives on one object, "BGMUSIC", created by whichever menu screen opens first
// and kept across the menu and the garage; the garage destroys it before the level loads.
#include "engine/Audio.h"
#include "engine/GameObject.h"

namespace tg {
using namespace engine;

inline constexpr const char* kMenuMusicObject = "BGMUSIC";

/// The music object an earlier scene left, or a new one at the origin playing `clip` (priority
/// 128, volume 0.1, looping, fully two-dimensional) and marked to survive scene loads.
GameObject* FindOrCreateMenuMusic(AudioClip* clip);

}  // namespace tg
