/*
 * Turns rotations into angles and directions into rotations, and finds shortest turns.
 */
#include "engine/Math.h"

namespace engine {

Vector3 EulerAngles(const Quaternion& q) {
  // Inverse of Euler(): q = Ry * Rx * Rz.
  glm::mat3 m = glm::mat3_cast(q);
  // Column-major: m[col][row].
  float sinX = -m[2][1];
  sinX = sinX > 1 ? 1 : (sinX < -1 ? -1 : sinX);
  float x = std::asin(sinX);
  float y, z;
  if (std::abs(sinX) < 0.99999f) {
    y = std::atan2(m[2][0], m[2][2]);
    z = std::atan2(m[0][1], m[1][1]);
  } else {
    // Looking straight up or down, Y and Z turn about one axis, so Z is 0 and Y takes the whole
    // turn.
    y = std::atan2(-m[0][2], m[0][0]);
    z = 0;
  }
  auto wrap = [](float deg) {
    deg = WrapTurn(deg);
    if (deg < 0) deg += 360.f;
    // A tiny negative angle plus 360 rounds to 360 itself, which has to become 0.
    if (deg >= 360.f) deg -= 360.f;
    return deg;
  };
  return {wrap(x * kRad2Deg), wrap(y * kRad2Deg), wrap(z * kRad2Deg)};
}

Quaternion LookRotation(Vector3 forward, Vector3 up) {
  if (glm::length(forward) < 1e-6f) return Identity();
  Vector3 f = glm::normalize(forward);
  Vector3 r = glm::cross(up, f);
  // An up parallel to forward gives no right axis, so Z and then X stand in.
  if (glm::length(r) < 1e-6f) r = glm::cross(Vec3::forward, f);
  if (glm::length(r) < 1e-6f) r = Vec3::right;
  r = glm::normalize(r);
  Vector3 u = glm::cross(f, r);
  glm::mat3 m(r, u, f);  // columns: right, up, forward
  return glm::normalize(glm::quat_cast(m));
}

float DeltaAngle(float from, float to) {
  float d = WrapTurn(to - from);
  if (d > 180.f) d -= 360.f;
  // From 350 to 10, d is -340 and becomes 20.
  if (d <= -180.f) d += 360.f;
  return d;
}

}  // namespace engine
