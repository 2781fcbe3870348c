#pragma once
// View-volume tests shared by Camera::CanSee and the render phase, which keeps the planes of
// each camera for the whole frame instead of deriving them per renderer.
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "engine/physics/Physics.h"

namespace engine::frustum {

inline constexpr int kPlanes = 6;

/// The clip volume of `worldToClip` as world-space planes (a, b, c, d), inside where
/// a·x + b·y + c·z + d >= 0. The planes come in mirrored pairs (left/right, bottom/top,
/// near/far), so a projection flipped along x yields the same set in another order.
void Extract(const glm::mat4& worldToClip, glm::vec4* out);

/// False only when the whole box lies outside one of the planes.
bool Overlaps(const glm::vec4* planes, const Bounds& box);

}  // namespace engine::frustum
