#include "engine/audio/Synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace engine::audio {
namespace {

constexpr float kTwoPi = 6.28318530718f;
constexpr int kTable = 4096;

// A sine table keeps synthesis within a few milliseconds; the tones are short and quiet enough
// that the table's error is far below hearing.
std::array<float, kTable + 1> MakeSineTable() {
  std::array<float, kTable + 1> t{};
  for (int i = 0; i <= kTable; ++i) t[i] = std::sin(kTwoPi * static_cast<float>(i) / kTable);
  return t;
}
// Built before main, so the hot loops read it without a first-use check.
const std::array<float, kTable + 1> kSineTable = MakeSineTable();

/// sin(2π·phase), phase in cycles.
inline float Sine(double phase) {
  const auto& t = kSineTable;
  if (phase < 0 || phase >= 1) {
    phase -= static_cast<double>(static_cast<long long>(phase));
    if (phase < 0) phase += 1;
  }
  const double p = phase * kTable;
  const int i = static_cast<int>(p);
  const float f = static_cast<float>(p - i);
  return t[i] + (t[i + 1] - t[i]) * f;
}

/// Deterministic noise in [-1, 1]: the same clips every run.
struct Noise {
  std::uint32_t state = 0x12345678u;
  float operator()() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 8388608.f - 1.f;
  }
};

int Frames(float seconds) { return std::max(1, static_cast<int>(std::lround(seconds * kSampleRate))); }

ClipBuffer Buffer(float seconds, bool cyclic = false) {
  ClipBuffer b;
  b.samples.reserve(static_cast<std::size_t>(Frames(seconds)) + 1);  // and the mixer's guard
  b.samples.assign(static_cast<std::size_t>(Frames(seconds)), 0.f);
  b.cyclic = cyclic;
  return b;
}

/// Adds a decaying tone starting at `start` seconds.
void AddBell(ClipBuffer& b, float start, float hz, float amp, float decay) {
  const int from = Frames(start);
  const int n = static_cast<int>(b.samples.size());
  const float fall = std::exp(-decay / kSampleRate);
  const double step = static_cast<double>(hz) / kSampleRate, step2 = 2.76 * step;
  double p1 = 0, p2 = 0;
  float env = amp;
  for (int i = from; i < n; ++i) {
    const int k = i - from;
    const float attack = k < kSampleRate / 400 ? static_cast<float>(k) * 400 / kSampleRate : 1.f;
    if (env < 1e-4f) break;  // faded out
    b.samples[i] += env * attack * (Sine(p1) + 0.3f * Sine(p2));
    env *= fall;
    p1 += step;
    p2 += step2;
    if (p1 >= 1) p1 -= 1;
    if (p2 >= 1) p2 -= 1;
  }
}

// A short looping rumble: harmonics of the fundamental, with a firing pulse at four times the
// rate. Whole periods fill the buffer so it wraps without a seam; the mixer's pitch then follows
// the truck's speed.
ClipBuffer engine_note() {
  ClipBuffer b = Buffer(0.2f, true);
  const float f = kEngineFundamental;
  for (std::size_t i = 0; i < b.samples.size(); ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    const float pulse = 0.6f + 0.4f * Sine(4 * f * t);
    b.samples[i] = 0.35f * pulse *
                   (Sine(f * t) + 0.6f * Sine(2 * f * t) + 0.4f * Sine(3 * f * t) + 0.2f * Sine(5 * f * t));
  }
  return b;
}

// The starter motor whirring up, then the engine catching at the end.
ClipBuffer starter(float seconds) {
  ClipBuffer b = Buffer(seconds);
  Noise noise;
  double phase = 0;
  const int n = static_cast<int>(b.samples.size());
  for (int i = 0; i < n; ++i) {
    const float u = static_cast<float>(i) / n;
    phase += (140 + 60 * u) / kSampleRate;
    const float crank = 0.5f + 0.5f * Sine(phase / 14);  // the compression strokes
    const float fade = std::min(1.f, (1 - u) * 20);
    b.samples[i] = fade * 0.3f * crank * (Sine(phase) + 0.3f * noise());
  }
  return b;
}

// The note falling away to nothing.
ClipBuffer engine_off(float seconds) {
  ClipBuffer b = Buffer(seconds);
  double phase = 0;
  const int n = static_cast<int>(b.samples.size());
  for (int i = 0; i < n; ++i) {
    const float u = static_cast<float>(i) / n;
    phase += kEngineFundamental * (1 - 0.6f * u) / kSampleRate;
    b.samples[i] = 0.35f * (1 - u) * (1 - u) * (Sine(phase) + 0.5f * Sine(2 * phase));
  }
  return b;
}

// Two tones a major third apart, buzzy like an air horn. The length holds whole periods of both,
// so a held horn loops seamlessly.
ClipBuffer horn(float seconds) {
  const float whole = std::max(0.1f, std::round(seconds * 10) / 10);
  ClipBuffer b = Buffer(whole, true);
  for (std::size_t i = 0; i < b.samples.size(); ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    auto tone = [t](float hz) { return Sine(hz * t) + 0.35f * Sine(2 * hz * t) + 0.15f * Sine(3 * hz * t); };
    b.samples[i] = 0.22f * (tone(kHornLow) + tone(kHornHigh));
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
  Noise noise;
  float low = 0;
  const float k = up ? 0.25f : 0.15f;
  const int n = static_cast<int>(b.samples.size());
  for (int i = 0; i < n; ++i) {
    const float u = static_cast<float>(i) / n;
    low += k * (noise() - low);
    b.samples[i] = 0.25f * std::sin(3.14159f * u) * low;
  }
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
  double phase = 0;
  const int n = static_cast<int>(b.samples.size());
  for (int i = 0; i < n; ++i) {
    const float u = static_cast<float>(i) / n;
    phase += (300 + 900 * u * u) / kSampleRate;
    b.samples[i] = 0.25f * std::sin(3.14159f * u) * Sine(phase);
  }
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
  Noise noise;
  float low = 0;
  const int n = static_cast<int>(b.samples.size());
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    const float u = static_cast<float>(i) / n;
    low += 0.05f * (noise() - low);
    const float wobble = 0.6f + 0.4f * Sine(7 * t);
    b.samples[i] = std::min(1.f, (1 - u) * 10) * std::min(1.f, u * 20) * wobble * (1.2f * low + 0.08f * Sine(180 * t));
  }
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
  const int beat = Frames(kBeat);
  for (int bar = 0; bar < 4; ++bar) {
    const int from = bar * 2 * beat;
    for (int i = 0; i < 2 * beat; ++i) {
      const double t = static_cast<double>(i) / kSampleRate;
      const float u = static_cast<float>(i) / (2 * beat);
      const float env = std::min(1.f, u * 40) * std::min(1.f, (1 - u) * 40);
      float x = 0.16f * Sine(bass[bar] * t) * (1 - 0.5f * u);
      for (float hz : chords[bar]) x += 0.05f * Sine(hz * t);
      b.samples[from + i] += env * x;
    }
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
