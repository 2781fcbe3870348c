#include "engine/audio/Mixer.h"

#include <algorithm>
#include <cmath>

namespace engine::audio {

void Mixer::Apply(const VoiceCommand& c) {
  if (c.slot >= kMaxVoices) return;
  Voice& v = voices_[c.slot];
  if (!c.clip) {
    v.clip = nullptr;
    return;
  }
  if (v.clip != c.clip || v.generation != c.generation) {
    v.position = 0;
    v.finished = false;
    // A fresh start fades in from silence within the first block.
    if (v.clip == nullptr) v.heardLeft = v.heardRight = 0;
  }
  v.clip = c.clip;
  v.generation = c.generation;
  v.gainLeft = c.gainLeft;
  v.gainRight = c.gainRight;
  v.pitch = std::max(0.f, c.pitch);
  v.loop = c.loop;
  v.paused = c.paused;
}

void Mixer::Render(std::int16_t* interleaved, int frames) {
  VoiceCommand c;
  while (queue_.Pop(c)) Apply(c);
  while (frames > 0) {
    const int n = std::min(frames, kBlock);
    MixBlock(interleaved, n);
    interleaved += 2 * n;
    frames -= n;
  }
}

void Mixer::MixBlock(std::int16_t* out, int frames) {
  std::fill(accum_.begin(), accum_.begin() + 2 * frames, 0.f);
  int active = 0;
  const float inv = 1.f / static_cast<float>(frames);
  for (Voice& v : voices_) {
    if (!v.clip || v.finished || v.paused) continue;
    const std::vector<float>& s = v.clip->samples;
    const std::size_t size = s.size();
    if (size == 0) continue;
    ++active;
    const bool wraps = v.loop || v.clip->cyclic;
    const double length = static_cast<double>(size);
    double pos = v.position;
    const double step = v.pitch;
    float gl = v.heardLeft, gr = v.heardRight;
    const float dl = (v.gainLeft - gl) * inv, dr = (v.gainRight - gr) * inv;
    float* a = accum_.data();
    for (int i = 0; i < frames; ++i) {
      if (pos >= length) {
        if (!wraps) {
          v.finished = true;
          break;
        }
        pos = std::fmod(pos, length);
      }
      const std::size_t i0 = static_cast<std::size_t>(pos);
      std::size_t i1 = i0 + 1;
      if (i1 >= size) i1 = wraps ? 0 : i0;
      const float frac = static_cast<float>(pos - static_cast<double>(i0));
      const float x = s[i0] + (s[i1] - s[i0]) * frac;
      gl += dl;
      gr += dr;
      a[2 * i] += x * gl;
      a[2 * i + 1] += x * gr;
      pos += step;
    }
    v.position = pos;
    v.heardLeft = v.gainLeft;
    v.heardRight = v.gainRight;
  }
  active_ = active;
  for (int i = 0; i < 2 * frames; ++i) {
    const float x = std::clamp(accum_[i], -1.f, 1.f);
    out[i] = static_cast<std::int16_t>(std::lrint(x * 32767.f));
  }
}

}  // namespace engine::audio
