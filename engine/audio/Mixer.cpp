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
    // The last sample is a guard (the first again for a clip that wraps, else silence), so the
    // interpolation never looks past the buffer.
    if (s.size() < 2) continue;
    const double length = static_cast<double>(s.size() - 1);
    ++active;
    const bool wraps = v.loop || v.clip->cyclic;
    double pos = v.position;
    const double step = v.pitch;
    float gl = v.heardLeft, gr = v.heardRight;
    const float dl = (v.gainLeft - gl) * inv, dr = (v.gainRight - gr) * inv;
    const float* src = s.data();
    float* a = accum_.data();
    int i = 0;
    while (i < frames) {
      if (pos >= length) {
        if (!wraps) {
          v.finished = true;
          break;
        }
        pos = std::fmod(pos, length);
      }
      // As many frames as stay within the buffer, without a test per frame.
      int run = frames - i;
      if (step > 0) {
        run = static_cast<int>(std::min<double>(run, std::ceil((length - pos) / step)));
        while (run > 0 && pos + (run - 1) * step >= length) --run;  // rounding at the edge
        if (run == 0) {
          pos = length;
          continue;
        }
      }
      // Fixed point (32.32) within the run: cheaper than converting a double every frame.
      std::uint64_t fixed = static_cast<std::uint64_t>(pos * 4294967296.0);
      const std::uint64_t fixedStep = static_cast<std::uint64_t>(step * 4294967296.0);
      for (const int end = i + run; i < end; ++i) {
        const std::size_t i0 = static_cast<std::size_t>(fixed >> 32);
        const float frac = static_cast<float>(static_cast<std::uint32_t>(fixed)) * (1.f / 4294967296.f);
        const float x = src[i0] + (src[i0 + 1] - src[i0]) * frac;
        gl += dl;
        gr += dr;
        a[2 * i] += x * gl;
        a[2 * i + 1] += x * gr;
        fixed += fixedStep;
      }
      pos += run * step;
    }
    v.position = pos;
    v.heardLeft = v.gainLeft;
    v.heardRight = v.gainRight;
  }
  active_ = active;
  for (int i = 0; i < 2 * frames; ++i) {
    const float x = std::clamp(accum_[i], -1.f, 1.f);
    const float scaled = x * 32767.f;
    out[i] = static_cast<std::int16_t>(scaled + (scaled >= 0 ? 0.5f : -0.5f));
  }
}

}  // namespace engine::audio
