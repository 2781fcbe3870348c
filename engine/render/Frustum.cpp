/*
 * Derives six clip planes from a matrix and tests boxes against them, without normalizing the
 * planes.
 */
#include "engine/render/Frustum.h"

#include <cmath>

namespace engine::frustum {

void Extract(const glm::mat4& m, glm::vec4* out) {
  // glm is column-major: m[column][row].
  auto row = [&m](int r) { return glm::vec4(m[0][r], m[1][r], m[2][r], m[3][r]); };
  const glm::vec4 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
  out[0] = r3 + r0;
  out[1] = r3 - r0;
  out[2] = r3 + r1;
  out[3] = r3 - r1;
  // Near is z >= -w, so this expects clip depth from -w to w.
  out[4] = r3 + r2;
  out[5] = r3 - r2;
}

bool Overlaps(const glm::vec4* planes, const Bounds& box) {
  for (int i = 0; i < kPlanes; ++i) {
    const glm::vec4& p = planes[i];
    // Distance of the box corner farthest along the plane normal.
    float reach =
        std::abs(p.x) * box.extents.x + std::abs(p.y) * box.extents.y + std::abs(p.z) * box.extents.z;
    float d = p.x * box.center.x + p.y * box.center.y + p.z * box.center.z + p.w;
    // Only the sign matters: d = -3 with reach 2 rejects, with reach 3 the box touches and stays.
    if (d + reach < 0) return false;
  }
  return true;
}

}  // namespace engine::frustum
