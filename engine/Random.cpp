/*
 * Every draw, int or float, takes from one process-wide generator, so it shifts all the draws that
 * follow it.
 */
#include "engine/Random.h"

#include <random>

namespace engine {

namespace {
std::mt19937& Generator() {
  // The seed is 1 until InitState is called.
  static std::mt19937 gen(1);
  return gen;
}
}  // namespace

void Random::InitState(std::uint32_t seed) { Generator().seed(seed); }

int Random::Range(int min, int max) {
  if (max <= min) return min;
  // Rejection keeps every value equally likely.
  std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(max) - min);
  // For a span of 10 the limit is 4294967290: the last 6 draws would favour 0 to 5, so they are
  // redrawn.
  std::uint64_t limit = (std::uint64_t{1} << 32) - ((std::uint64_t{1} << 32) % span);
  std::uint64_t draw;
  do draw = Generator()();
  while (draw >= limit);
  return static_cast<int>(static_cast<std::int64_t>(min) + static_cast<std::int64_t>(draw % span));
}

float Random::value() {
  // 24 random bits over 2^24 - 1 steps reach both 0 and 1 exactly.
  std::uint32_t bits = Generator()() >> 8;
  return static_cast<float>(bits) / 16777215.0f;
}

float Random::Range(float min, float max) { return min + (max - min) * value(); }

}  // namespace engine
