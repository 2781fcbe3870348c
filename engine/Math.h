#pragma once
// Vector and rotation types of the engine layer, on glm, with the engine's conventions:
// Y is up, Z is forward, X is right; angles in the public API are in degrees; a heading is the
// rotation about Y that turns forward (0,0,1) towards right (1,0,0).
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace engine {

using Vector2 = glm::vec2;
using Vector3 = glm::vec3;
using Quaternion = glm::quat;

/// True when two values are the same to the bit: +0 and -0 differ, a NaN equals its own bits.
/// A kept answer stands in for a fresh one only when its inputs pass this test.
template <class T> bool SameBits(const T& a, const T& b) {
  static_assert(std::is_trivially_copyable_v<T>);
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  friend bool operator==(const Color&, const Color&) = default;
};

namespace Vec3 {
inline constexpr Vector3 zero{0, 0, 0};
inline constexpr Vector3 one{1, 1, 1};
inline constexpr Vector3 up{0, 1, 0};
inline constexpr Vector3 forward{0, 0, 1};
inline constexpr Vector3 right{1, 0, 0};
}  // namespace Vec3

inline constexpr float kDeg2Rad = 0.017453292519943295f;
inline constexpr float kRad2Deg = 57.29577951308232f;

inline Quaternion Identity() { return Quaternion(1, 0, 0, 0); }

/// Rotation by `degrees` about `axis` (need not be normalised).
inline Quaternion AngleAxis(float degrees, Vector3 axis) {
  return glm::angleAxis(degrees * kDeg2Rad, glm::normalize(axis));
}

// glm's quaternion product p * q (each lane as glm writes it: w = pw qw - px qx - py qy - pz qz,
// x = pw qx + px qw + py qz - pz qy, and so on), four lanes at once: the same products, summed
// and subtracted in the same order, so the same bits. The lanes are worked in the order w, x, y,
// z, so that w, the one lane whose first two sums are differences, is lane 0.
static_assert(sizeof(Quaternion) == 16 && offsetof(Quaternion, x) == 0 && offsetof(Quaternion, w) == 12,
              "quaternions are stored x, y, z, w");

inline Quaternion QuaternionProduct(const Quaternion& p, const Quaternion& q) {
  typedef float Lanes __attribute__((vector_size(16)));
  Lanes a, b;
  std::memcpy(&a, &p, sizeof a);
  std::memcpy(&b, &q, sizeof b);
  // Lane 0 of the second vector, lanes 1 to 3 of the first.
  auto firstFrom = [](Lanes rest, Lanes first) { return __builtin_shufflevector(rest, first, 4, 1, 2, 3); };
  const Lanes t0 = __builtin_shufflevector(a, a, 3, 3, 3, 3) * __builtin_shufflevector(b, b, 3, 0, 1, 2);
  const Lanes t1 = __builtin_shufflevector(a, a, 0, 0, 1, 2) * __builtin_shufflevector(b, b, 0, 3, 3, 3);
  const Lanes t2 = __builtin_shufflevector(a, a, 1, 1, 2, 0) * __builtin_shufflevector(b, b, 1, 2, 0, 1);
  const Lanes t3 = __builtin_shufflevector(a, a, 2, 2, 0, 1) * __builtin_shufflevector(b, b, 2, 1, 2, 0);
  const Lanes s1 = firstFrom(t0 + t1, t0 - t1);
  const Lanes s2 = firstFrom(s1 + t2, s1 - t2);
  const Lanes wxyz = s2 - t3;
  const Lanes r = __builtin_shufflevector(wxyz, wxyz, 1, 2, 3, 0);
  Quaternion out;
  std::memcpy(&out, &r, sizeof out);
  return out;
}

/// std::fmod(degrees, 360), called only where it changes something: for a value less than a turn
/// from zero it returns the value itself (exactly, its sign and a negative zero too).
template <class T> inline T WrapTurn(T degrees) {
  return std::abs(degrees) < T(360) ? degrees : std::fmod(degrees, T(360));
}

/// Euler angles in degrees, applied about Z, then X, then Y.
inline Quaternion Euler(float x, float y, float z) {
  return AngleAxis(y, Vec3::up) * AngleAxis(x, Vec3::right) * AngleAxis(z, Vec3::forward);
}
inline Quaternion Euler(Vector3 e) { return Euler(e.x, e.y, e.z); }

/// Heading in degrees, in [0, 360), of a rotation's forward direction projected on the ground.
inline float Heading(const Quaternion& q) {
  Vector3 f = q * Vec3::forward;
  float h = std::atan2(f.x, f.z) * kRad2Deg;
  return h < 0 ? h + 360.f : h;
}

/// Euler angles (degrees, each in [0, 360)) such that Euler(EulerAngles(q)) equals q.
Vector3 EulerAngles(const Quaternion& q);

/// Rotation whose forward axis points along `forward` and whose up axis is as close to `up`.
Quaternion LookRotation(Vector3 forward, Vector3 up = Vec3::up);

inline float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
inline float Lerp(float a, float b, float t) { return a + (b - a) * Clamp01(t); }
/// Shortest signed difference from `from` to `to` in degrees, in (-180, 180].
float DeltaAngle(float from, float to);
/// Angle interpolation along the shorter way.
inline float LerpAngle(float a, float b, float t) { return a + DeltaAngle(a, b) * Clamp01(t); }

/// Rounds to the nearest integer, halves to the even neighbour.
inline int RoundToEven(double v) { return static_cast<int>(std::nearbyint(v)); }

}  // namespace engine
