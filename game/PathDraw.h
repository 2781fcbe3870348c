#pragma once
// The map camera high above the truck and the route line it shows: once a second of game time,
// while switched on, a path along the navigation mesh from the truck to the target.
#include "engine/Component.h"
#include "engine/navigation/NavMesh.h"
#include "engine/render/Render.h"

namespace tg {
using namespace engine;

class PathDraw final : public Behaviour {
  ENGINE_TYPE(PathDraw, Behaviour)

 public:
  bool mapOn = false;
  Ref<Transform> target;
  Ref<Transform> start;
  NavMeshPath path;
  float elapsed = 0;
  Ref<LineRenderer> r;
  Vector3 pathOffset{0, 0, 0};

  /// The nearest-point search radius around the truck.
  static constexpr float kSearchRadius = 100;
  /// Re-plans now: nearest mesh point to the truck, then the path to the target.
  void Replan();

  void Start() override;
  void Update() override;
  void Reflect(FieldVisitor& v) override;
};

}  // namespace tg
