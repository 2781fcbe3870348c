#pragma once
// The game's random source: one seeded generator (a 32-bit Mersenne Twister) with our own
// mapping to ranges, so that a seed gives the same draws on every platform and library.
#include <cstdint>

namespace engine {

class Random {
 public:
  static void InitState(std::uint32_t seed);
  /// An int in [min, max); max <= min gives min.
  static int Range(int min, int max);
  /// A float in [min, max], both ends included.
  static float Range(float min, float max);
  /// A float in [0, 1].
  static float value();
};

}  // namespace engine
