#pragma once
// The game's sounds, made at start-up: each clip is a small function of its own, rendered into a
// mono buffer at the mixer's rate. No sound files are needed.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "engine/audio/Mixer.h"

namespace engine::audio {

using ClipBank = std::map<std::string, ClipBuffer, std::less<>>;

/// Seconds the clip table gives for `name`, or `fallback` where it gives none.
using ClipLength = std::function<float(std::string_view name, float fallback)>;

/// Every clip the game plays, by name.
ClipBank SynthesiseClips(const ClipLength& length);

/// A soft neutral tone of `seconds`, for clip names the synthesis does not know.
ClipBuffer SynthesiseFallback(float seconds);

/// The horn's two tones, Hz (the tests listen for them).
inline constexpr float kHornLow = 400, kHornHigh = 500;
/// The engine note's fundamental at pitch 1, Hz.
inline constexpr float kEngineFundamental = 50;

}  // namespace engine::audio
