#pragma once
// Authoring behaviour that writes the level's read-only resource tables (distances between the
// points, cargo descriptions, trailer spawn transforms) into the packaged resources.
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Transform.h"

namespace tg {
using namespace engine;

class SaveDataTemp final : public Behaviour {
  ENGINE_TYPE(SaveDataTemp, Behaviour)

 public:
  std::vector<float> distancesFT1, distancesFT2, distancesFT3, distancesFT4, distancesFT5, distancesFT6,
      distancesFT7, distancesFT8, distancesFT9, distancesFT10, distancesFT11;
  std::vector<Ref<Transform>> positions;
  std::vector<std::string> JobDefinitions;

  /// "JobProperty.bytes": the cargo descriptions, untagged, in order.
  void jobdefinitions();
  /// "Distances1.bytes" to "Distances11.bytes": each table, untagged.
  void Distances();
  /// "TrailerSpawnPos.bytes": spawn transform i under the tag i.
  void saveTrailerSpawns();
  /// The folder the tables go to (the packaged resources).
  static std::string ResourceFolder();

  /// Writes the cargo descriptions when it starts; the level keeps it disabled, so only the
  /// authoring run writes.
  void Start() override;
  void Reflect(FieldVisitor& v) override;
  const std::vector<float>& Table(int point) const;
};

}  // namespace tg
