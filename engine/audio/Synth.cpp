#include "engine/audio/Synth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace engine::audio {
namespace {

// Every clip is made a block of kSpan samples at a time, from small generators that each fill a
// block: steady and decaying tones, tones whose pitch glides, and noise. Their loops have no
// branch and no dependence from one sample to the next, so the compiler vectorises them; what
// does carry from sample to sample (a phase, a filter) is a single addition or multiplication.
// Start-up synthesis of every clip then takes a couple of milliseconds.
constexpr int kSpan = 256;
constexpr double kTwoPi = 6.283185307179586;

/// min(x, 1) without a comparison, so that the loops using it vectorise.
inline float AtMost1(float x) { return 0.5f * (x + 1 - std::fabs(x - 1)); }

/// A sine partial amp·e^(−decay·t)·sin(2π·hz·t), t in seconds from its first sample. A table
/// holds the phasor r^k·e^(ik·w) across one block; each block is that table turned and scaled
/// by the block's starting phasor (two multiplications and an addition per sample). Only that
/// starting phasor carries from block to block, in double, so a long tone keeps its pitch and
/// loudness, and a whole number of periods wraps round without a seam.
class Partial {
 public:
  Partial(double hz, double amp, double decay = 0) : pRe_(amp) {
    const double w = kTwoPi * hz / kSampleRate, r = std::exp(-decay / kSampleRate);
    const double turnRe = r * std::cos(w), turnIm = r * std::sin(w);
    double zRe = 1, zIm = 0;
    for (int k = 0; k < kSpan; ++k) {
      re_[k] = static_cast<float>(zRe);
      im_[k] = static_cast<float>(zIm);
      const double t = zRe * turnRe - zIm * turnIm;
      zIm = zRe * turnIm + zIm * turnRe;
      zRe = t;
    }
    blockRe_ = zRe;
    blockIm_ = zIm;
  }
  /// Adds the next m samples to out. Every block but the last is a whole kSpan.
  void Add(float* out, int m) {
    // Sample k of the block is Im(p·z^k), p the block's starting phasor.
    const float a = static_cast<float>(pIm_), b = static_cast<float>(pRe_);
    for (int k = 0; k < m; ++k) out[k] += a * re_[k] + b * im_[k];
    const double t = pRe_ * blockRe_ - pIm_ * blockIm_;
    pIm_ = pRe_ * blockIm_ + pIm_ * blockRe_;
    pRe_ = t;
  }

 private:
  alignas(32) float re_[kSpan];
  alignas(32) float im_[kSpan];
  double blockRe_, blockIm_;  // the phasor's turn over a whole block
  double pRe_, pIm_ = 0;
};

/// sin(2π·phase) for phases in cycles as 32-bit fixed point: a quarter-wave polynomial, within
/// 4e-6 of the sine.
void Sines(const std::uint32_t* phase, float* out, int m) {
  for (int k = 0; k < m; ++k) {
    const float r = static_cast<float>(static_cast<std::int32_t>(phase[k])) * (1.f / 4294967296.f);  // [-1/2, 1/2)
    // Folded into [-1/4, 1/4] without a branch.
    const float folded = std::copysign(0.25f - std::fabs(std::fabs(r) - 0.25f), r);
    const float x = folded * static_cast<float>(kTwoPi), x2 = x * x;
    out[k] = x * (1 + x2 * (-1.f / 6 + x2 * (1.f / 120 + x2 * (-1.f / 5040 + x2 * (1.f / 362880)))));
  }
}

/// A tone whose pitch moves smoothly: it starts at `hz`, its pitch changes by `hzPerSample` each
/// sample, and that change by `hzPerSample2`. The phase is kept in 0.64 fixed point, so it wraps
/// round a cycle by itself and keeps its precision however long the tone.
class Glide {
 public:
  explicit Glide(double hz, double hzPerSample = 0, double hzPerSample2 = 0)
      : step_(Fixed(hz)), rise_(Fixed(hzPerSample)), curve_(Fixed(hzPerSample2)) {}
  /// Writes the next m samples (m at most kSpan).
  void Next(float* out, int m) {
    alignas(32) std::uint32_t phase[kSpan] = {};
    for (int k = 0; k < m; ++k) {
      phase[k] = static_cast<std::uint32_t>(phase_ >> 32);
      phase_ += step_;
      step_ += rise_;
      rise_ += curve_;
    }
    Sines(phase, out, m);
  }

 private:
  static std::uint64_t Fixed(double hz) {
    // Two's complement: a falling pitch is a step that wraps round.
    return static_cast<std::uint64_t>(std::llround(hz / kSampleRate * 18446744073709551616.0));
  }
  std::uint64_t phase_ = 0, step_, rise_, curve_;
};

/// Deterministic white noise in [-1, 1]: each sample a hash of its index, so a block needs
/// nothing from the one before and the same clips come out every run. Each clip has its own
/// `seed`, so no two share their noise.
struct Noise {
  explicit Noise(std::uint32_t seed) : seed(seed) {}
  std::uint32_t seed, next = 0;
  void Next(float* out, int m) {
    for (int k = 0; k < m; ++k) {
      std::uint32_t x = (next + static_cast<std::uint32_t>(k)) * 0x9e3779b9u ^ seed;
      x ^= x >> 16;
      x *= 0x7feb352du;
      x ^= x >> 15;
      x *= 0x846ca68bu;
      x ^= x >> 16;
      out[k] = static_cast<float>(x >> 8) * (1.f / 8388608.f) - 1.f;
    }
    next += static_cast<std::uint32_t>(m);
  }
};

/// Noise through a one-pole low-pass filter: y += k·(x − y) each sample.
struct Rumble {
  Rumble(float k, std::uint32_t seed) : noise(seed), keep(1 - k), take(k) {}
  void Next(float* out, int m) {
    noise.Next(out, m);
    for (int i = 0; i < m; ++i) out[i] *= take;
    // The serial part is one multiplication and one addition, on locals the stores cannot touch.
    const float a = keep;
    float y = low;
    for (int i = 0; i < m; ++i) out[i] = y = a * y + out[i];
    low = y;
  }
  Noise noise;
  float keep, take, low = 0;
};

int Frames(float seconds) { return std::max(1, static_cast<int>(std::lround(seconds * kSampleRate))); }

ClipBuffer Buffer(float seconds, bool cyclic = false) {
  ClipBuffer b;
  b.samples.reserve(static_cast<std::size_t>(Frames(seconds)) + 1);  // and the mixer's guard
  b.samples.assign(static_cast<std::size_t>(Frames(seconds)), 0.f);
  b.cyclic = cyclic;
  return b;
}

int Size(const ClipBuffer& b) { return static_cast<int>(b.samples.size()); }

/// Runs `block(from, m, out)` over samples [from, to) of the clip a block at a time.
template <class F>
void ForBlocks(ClipBuffer& b, int from, int to, F&& block) {
  for (int at = from; at < to; at += kSpan) block(at - from, std::min(kSpan, to - at), b.samples.data() + at);
}
template <class F>
void ForBlocks(ClipBuffer& b, F&& block) {
  ForBlocks(b, 0, Size(b), std::forward<F>(block));
}

/// Adds a struck tone starting at `start` seconds: a fundamental and a bright partial, fading
/// in over 2.5 ms and dying away by `decay` per second until it is below hearing.
void AddBell(ClipBuffer& b, float start, float hz, float amp, float decay) {
  constexpr double kInaudible = 1e-4;
  constexpr int kAttack = kSampleRate / 400;
  const int from = std::min(Frames(start), Size(b));
  const int heard = static_cast<int>(std::ceil(std::log(amp / kInaudible) / std::max(decay, 1e-3f) * kSampleRate));
  Partial low(hz, amp, decay), bright(2.76 * hz, 0.3 * amp, decay);
  ForBlocks(b, from, from + std::clamp(heard, 0, Size(b) - from), [&](int at, int m, float* out) {
    if (at >= kAttack) {
      low.Add(out, m);
      bright.Add(out, m);
      return;
    }
    alignas(32) float tone[kSpan] = {};
    low.Add(tone, m);
    bright.Add(tone, m);
    for (int k = 0; k < m; ++k) out[k] += tone[k] * AtMost1(static_cast<float>(at + k) * (1.f / kAttack));
  });
}

// A short looping rumble: harmonics of the fundamental, with a firing pulse at four times the
// rate. Whole periods fill the buffer so it wraps without a seam; the mixer's pitch then follows
// the truck's speed.
ClipBuffer engine_note() {
  ClipBuffer b = Buffer(0.2f, true);
  const double f = kEngineFundamental;
  Partial h1(f, 1), h2(2 * f, 0.6), h3(3 * f, 0.4), h5(5 * f, 0.2), firing(4 * f, 0.4);
  ForBlocks(b, [&](int, int m, float* out) {
    alignas(32) float pulse[kSpan];
    std::fill(pulse, pulse + m, 0.6f);
    firing.Add(pulse, m);
    h1.Add(out, m);
    h2.Add(out, m);
    h3.Add(out, m);
    h5.Add(out, m);
    for (int k = 0; k < m; ++k) out[k] *= 0.35f * pulse[k];
  });
  return b;
}

// The starter motor whirring up, then the engine catching at the end.
ClipBuffer starter(float seconds) {
  ClipBuffer b = Buffer(seconds);
  const double n = Size(b);
  const float perSample = static_cast<float>(1 / n);
  Glide motor(140, 60 / n), strokes(140.0 / 14, 60 / n / 14);  // the compression strokes
  Noise noise(0x5717e4u);
  ForBlocks(b, [&](int from, int m, float* out) {
    alignas(32) float tone[kSpan], stroke[kSpan], hiss[kSpan];
    motor.Next(tone, m);
    strokes.Next(stroke, m);
    noise.Next(hiss, m);
    for (int k = 0; k < m; ++k) {
      const float u = static_cast<float>(from + k) * perSample;
      const float crank = 0.5f + 0.5f * stroke[k];
      out[k] = AtMost1((1 - u) * 20) * 0.3f * crank * (tone[k] + 0.3f * hiss[k]);
    }
  });
  return b;
}

// The note falling away to nothing.
ClipBuffer engine_off(float seconds) {
  ClipBuffer b = Buffer(seconds);
  const double n = Size(b), f = kEngineFundamental;
  const float perSample = static_cast<float>(1 / n);
  Glide note(f, -0.6 * f / n), octave(2 * f, -1.2 * f / n);
  ForBlocks(b, [&](int from, int m, float* out) {
    alignas(32) float low[kSpan], high[kSpan];
    note.Next(low, m);
    octave.Next(high, m);
    for (int k = 0; k < m; ++k) {
      const float fall = 1 - static_cast<float>(from + k) * perSample;
      out[k] = 0.35f * fall * fall * (low[k] + 0.5f * high[k]);
    }
  });
  return b;
}

// Two tones a major third apart, buzzy like an air horn. The length holds whole periods of both,
// so a held horn loops seamlessly.
ClipBuffer horn(float seconds) {
  const float whole = std::max(0.1f, std::round(seconds * 10) / 10);
  ClipBuffer b = Buffer(whole, true);
  for (double hz : {kHornLow, kHornHigh}) {
    Partial h1(hz, 0.22), h2(2 * hz, 0.22 * 0.35), h3(3 * hz, 0.22 * 0.15);
    ForBlocks(b, [&](int, int m, float* out) {
      h1.Add(out, m);
      h2.Add(out, m);
      h3.Add(out, m);
    });
  }
  return b;
}

// A relay click: a few milliseconds of a damped high tone.
ClipBuffer click(float hz) {
  ClipBuffer b = Buffer(0.015f);
  AddBell(b, 0, hz, 0.8f, 250);
  return b;
}

// The blade's rubber swish across the glass: noise swelling and falling, brighter going up.
ClipBuffer wiper(float seconds, bool up) {
  ClipBuffer b = Buffer(seconds);
  Rumble swish(up ? 0.25f : 0.15f, up ? 0x3a1bu : 0xd0e1u);
  Partial swell(kSampleRate / (2.0 * Size(b)), 0.25);  // half a cycle over the clip
  ForBlocks(b, [&](int, int m, float* out) {
    alignas(32) float shape[kSpan] = {};
    swell.Add(shape, m);
    swish.Next(out, m);
    for (int k = 0; k < m; ++k) out[k] *= shape[k];
  });
  return b;
}

// The gear lever: a knock and a low thump.
ClipBuffer clunk(float seconds) {
  ClipBuffer b = Buffer(seconds);
  AddBell(b, 0, 90, 0.6f, 14);
  AddBell(b, 0.005f, 900, 0.25f, 90);
  return b;
}

ClipBuffer button() {
  ClipBuffer b = Buffer(0.04f);
  AddBell(b, 0, 1000, 0.35f, 90);
  return b;
}

// A rising sweep between screens.
ClipBuffer transition(float seconds) {
  ClipBuffer b = Buffer(seconds);
  const double n = Size(b);
  // 300 Hz rising by 900·u² Hz over the clip (u from 0 to 1).
  Glide tone(300, 900 / (n * n), 1800 / (n * n));
  Partial swell(kSampleRate / (2 * n), 0.25);
  ForBlocks(b, [&](int, int m, float* out) {
    alignas(32) float shape[kSpan] = {};
    tone.Next(out, m);
    swell.Add(shape, m);
    for (int k = 0; k < m; ++k) out[k] *= shape[k];
  });
  return b;
}

// The till: two bright bells.
ClipBuffer cash(float seconds) {
  ClipBuffer b = Buffer(seconds);
  AddBell(b, 0, 1319, 0.35f, 9);
  AddBell(b, 0.12f, 1760, 0.35f, 7);
  return b;
}

// Fuel running into the tank: low gurgling noise with a slow wobble.
ClipBuffer refuel(float seconds) {
  ClipBuffer b = Buffer(seconds);
  const float perSample = 1.f / static_cast<float>(Size(b));
  Rumble gurgle(0.05f, 0xf0e1u);
  Partial wobble(7, 0.4), hum(180, 0.08);
  ForBlocks(b, [&](int from, int m, float* out) {
    alignas(32) float slow[kSpan], tone[kSpan] = {};
    std::fill(slow, slow + m, 0.6f);
    wobble.Add(slow, m);
    hum.Add(tone, m);
    gurgle.Next(out, m);
    for (int k = 0; k < m; ++k) {
      const float u = static_cast<float>(from + k) * perSample;
      out[k] = AtMost1((1 - u) * 10) * AtMost1(u * 20) * slow[k] * (1.2f * out[k] + tone[k]);
    }
  });
  return b;
}

ClipBuffer crane_bell(float seconds) {
  ClipBuffer b = Buffer(seconds);
  for (float at = 0; at < seconds - 0.2f; at += 0.5f) AddBell(b, at, 880, 0.3f, 6);
  return b;
}

ClipBuffer purchase(float seconds) {
  ClipBuffer b = Buffer(seconds);
  AddBell(b, 0, 1047, 0.3f, 8);
  AddBell(b, 0.1f, 1319, 0.3f, 8);
  AddBell(b, 0.2f, 1568, 0.3f, 6);
  return b;
}

ClipBuffer logo(float seconds) {
  ClipBuffer b = Buffer(seconds);
  const float notes[] = {523.25f, 659.25f, 783.99f, 1046.5f};
  for (int k = 0; k < 4; ++k) AddBell(b, 0.15f * k, notes[k], 0.22f, 4);
  return b;
}

// Eight beats at 120 bpm: a bass line, a chord pad and a plucked melody over C, A minor, F and G.
// Every note ends before the loop does, so it repeats without a seam.
ClipBuffer menu_music() {
  constexpr float kBeat = 0.5f;
  ClipBuffer b = Buffer(8 * kBeat, true);
  const float bass[] = {65.41f, 55.f, 43.65f, 49.f};
  const float chords[4][3] = {{261.63f, 329.63f, 392.f}, {220.f, 261.63f, 329.63f},
                              {174.61f, 220.f, 261.63f}, {196.f, 246.94f, 293.66f}};
  const float melody[] = {659.25f, 783.99f, 659.25f, 523.25f, 587.33f, 659.25f, 523.25f, 493.88f};
  const int bar = 2 * Frames(kBeat);
  const float perSample = 1.f / static_cast<float>(bar);
  for (int k = 0; k < 4; ++k) {
    Partial root(bass[k], 0.16), third(chords[k][0], 0.05), fifth(chords[k][1], 0.05), top(chords[k][2], 0.05);
    ForBlocks(b, k * bar, (k + 1) * bar, [&](int from, int m, float* out) {
      alignas(32) float low[kSpan] = {}, pad[kSpan] = {};
      root.Add(low, m);
      third.Add(pad, m);
      fifth.Add(pad, m);
      top.Add(pad, m);
      for (int i = 0; i < m; ++i) {
        const float u = static_cast<float>(from + i) * perSample;
        const float env = AtMost1(u * 40) * AtMost1((1 - u) * 40);
        out[i] += env * (low[i] * (1 - 0.5f * u) + pad[i]);
      }
    });
  }
  for (int k = 0; k < 8; ++k) AddBell(b, k * kBeat, melody[k], 0.12f, 8);
  return b;
}

}  // namespace

ClipBuffer SynthesiseFallback(float seconds) {
  ClipBuffer b = Buffer(seconds);
  AddBell(b, 0, 660, 0.2f, 6);
  b.samples.push_back(0);
  return b;
}

namespace {
// The mixer reads one sample past the end when interpolating: the first again for a clip that
// wraps, silence for one that ends.
void AddGuard(ClipBuffer& b) { b.samples.push_back(b.cyclic && !b.samples.empty() ? b.samples.front() : 0.f); }
}  // namespace

ClipBank SynthesiseClips(const ClipLength& length) {
  ClipBank bank;
  bank["engine"] = engine_note();
  bank["starter"] = starter(length("starter", 1.f));
  bank["engine_off"] = engine_off(length("engine_off", 1.f));
  bank["horn"] = horn(length("horn", 1.2f));
  bank["indicator"] = click(2200);
  bank["hazard"] = click(1800);
  bank["wiper_up"] = wiper(length("wiper_up", 0.45f), true);
  bank["wiper_down"] = wiper(length("wiper_down", 0.45f), false);
  bank["clunk"] = clunk(length("clunk", 0.5f));
  bank["button"] = button();
  bank["transition"] = transition(length("transition", 0.35f));
  bank["cash"] = cash(length("cash", 0.8f));
  bank["refuel"] = refuel(length("refuel", 1.5f));
  bank["crane_bell"] = crane_bell(length("crane_bell", 1.5f));
  bank["purchase"] = purchase(length("purchase", 0.9f));
  bank["logo"] = logo(length("logo", 1.4f));
  bank["menu_music"] = menu_music();
  for (auto& [name, clip] : bank) AddGuard(clip);
  return bank;
}

}  // namespace engine::audio
