#pragma once
// Listening to a recording the way a person would: loudness over a stretch, the strength of a
// tone (Goertzel) or the strongest tone within a band, and how clearly a known clip is heard.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace wavtest {

struct Wav {
  int rate = 0, channels = 0, bits = 0;
  std::vector<std::int16_t> samples;  // interleaved
  double seconds() const { return channels ? static_cast<double>(samples.size()) / channels / rate : 0; }
};

/// Reads a 16-bit PCM WAV file as --audio-out writes it; rate 0 when it is not one.
inline Wav ReadWav(const std::string& path) {
  Wav w;
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return w;
  auto u32 = [&](std::size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24; };
  w.channels = b[22] | b[23] << 8;
  w.rate = static_cast<int>(u32(24));
  w.bits = b[34] | b[35] << 8;
  const std::size_t bytes = std::min<std::size_t>(u32(40), b.size() - 44);
  w.samples.resize(bytes / 2);
  std::memcpy(w.samples.data(), b.data() + 44, w.samples.size() * 2);
  return w;
}

/// The mono mix (left + right) / 2 of [from, to) seconds, in -1..1; negative times count from
/// the end.
inline std::vector<float> Mono(const Wav& w, double from, double to) {
  const double len = w.seconds();
  if (from < 0) from += len;
  if (to <= 0) to += len;
  std::vector<float> out;
  for (long i = static_cast<long>(from * w.rate); i < static_cast<long>(to * w.rate); ++i) {
    if (i < 0 || static_cast<std::size_t>(2 * i + 1) >= w.samples.size()) continue;
    out.push_back((w.samples[2 * i] + w.samples[2 * i + 1]) / 65536.f);
  }
  return out;
}

inline double Rms(const std::vector<float>& x) {
  double s = 0;
  for (float v : x) s += static_cast<double>(v) * v;
  return x.empty() ? 0 : std::sqrt(s / x.size());
}

/// Amplitude of the tone at `hz` (a full-scale sine reads 1).
inline double Tone(const std::vector<float>& x, double hz, int rate = 48000) {
  const double k = 2 * std::cos(2 * M_PI * hz / rate);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    const double s0 = v + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return x.empty() ? 0 : 2 * std::sqrt(std::max(0.0, power)) / x.size();
}

/// The strongest tone between `lo` and `hi` Hz, in steps of `step`.
inline double Peak(const std::vector<float>& x, double lo, double hi, double step = 0.5) {
  double best = lo, strength = -1;
  for (double f = lo; f <= hi; f += step)
    if (double t = Tone(x, f); t > strength) strength = t, best = f;
  return best;
}

/// How clearly `clip` is heard in `x` starting somewhere in [0, lags]: the best normalised
/// correlation over those starts, 1 for the clip alone at any loudness, near 0 for other sounds.
inline double Match(const std::vector<float>& x, const std::vector<float>& clip, std::size_t lags) {
  double cc = 0, best = 0;
  for (float v : clip) cc += static_cast<double>(v) * v;
  std::vector<double> energy(x.size() + 1, 0.0);  // energy[i]: the sum of x² before i
  for (std::size_t i = 0; i < x.size(); ++i) energy[i + 1] = energy[i] + static_cast<double>(x[i]) * x[i];
  const float* c = clip.data();  // pointers: tests build unoptimised, and this loop is long
  for (std::size_t lag = 0; lag <= lags && lag + clip.size() <= x.size(); ++lag) {
    const float* h = x.data() + lag;
    float xc = 0;
    for (std::size_t i = 0, n = clip.size(); i < n; ++i) xc += h[i] * c[i];
    const double xx = energy[lag + clip.size()] - energy[lag];
    if (xx > 0 && cc > 0) best = std::max(best, xc / std::sqrt(xx * cc));
  }
  return best;
}

}  // namespace wavtest
