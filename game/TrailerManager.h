#pragma once
// Spawns the taken job's trailer at the yard (once per level), and the record of one trailer
// type's template and offset.
#include <vector>

#include "engine/Component.h"

namespace tg {
using namespace engine;

struct Trailers {
  Vector3 _position{0, 0, 0};  // world offset added to the stored spawn position
  Ref<GameObject> trailer;     // the trailer template
  void Reflect(FieldVisitor& v);
};

class TrailerManager final : public Behaviour {
  ENGINE_TYPE(TrailerManager, Behaviour)

 public:
  std::vector<Trailers> trailers;  // indexed by trailer type 0 to 8

  /// Creates the trailer of type `index` at start point `point`'s spawn transform, names it
  /// "Trailer" and removes this component.
  void Spawn(int index, int point);
  void Reflect(FieldVisitor& v) override;
};

}  // namespace tg
