/*
 * Writes level tables held in reflected fields to .bytes files in the packaged resources folder.
 * Start writes just the job descriptions; Distances and saveTrailerSpawns have to be called on
 * their own. Each file gets its own writer, is filled in order and ends with CommitReplace.
 */
#include "game/SaveDataTemp.h"

#include "engine/Application.h"
#include "engine/persist/SaveFile.h"

namespace tg {

ENGINE_DEFINE_TYPE(SaveDataTemp)

void SaveDataTemp::Reflect(FieldVisitor& v) {
  v.Field("distancesFT1", distancesFT1);
  v.Field("distancesFT2", distancesFT2);
  v.Field("distancesFT3", distancesFT3);
  v.Field("distancesFT4", distancesFT4);
  v.Field("distancesFT5", distancesFT5);
  v.Field("distancesFT6", distancesFT6);
  v.Field("distancesFT7", distancesFT7);
  v.Field("distancesFT8", distancesFT8);
  v.Field("distancesFT9", distancesFT9);
  v.Field("distancesFT10", distancesFT10);
  v.Field("distancesFT11", distancesFT11);
  v.Field("positions", positions);
  v.Field("JobDefinitions", JobDefinitions);
}

std::string SaveDataTemp::ResourceFolder() { return Application::resourcesPath().string(); }

// The point counts from 1 and must lie in 1 to 11: Table(1) gives distancesFT1 and Table(11) gives
// distancesFT11. The reference is to the member itself, not to a copy.
const std::vector<float>& SaveDataTemp::Table(int point) const {
  const std::vector<float>* tables[] = {&distancesFT1, &distancesFT2, &distancesFT3, &distancesFT4,
                                        &distancesFT5, &distancesFT6, &distancesFT7, &distancesFT8,
                                        &distancesFT9, &distancesFT10, &distancesFT11};
  return *tables[point - 1];
}

void SaveDataTemp::Start() { jobdefinitions(); }

void SaveDataTemp::jobdefinitions() {
  SaveFileWriter w = SaveFileWriter::Open(ResourceFolder() + "/JobProperty.bytes");
  for (const std::string& text : JobDefinitions) w.WriteUnnamed(text);
  w.CommitReplace();
}

void SaveDataTemp::Distances() {
  for (int point = 1; point <= 11; ++point) {
    SaveFileWriter w = SaveFileWriter::Open(ResourceFolder() + "/Distances" + std::to_string(point) + ".bytes");
    w.WriteUnnamed(Table(point));
    w.CommitReplace();
  }
}

void SaveDataTemp::saveTrailerSpawns() {
  SaveFileWriter w = SaveFileWriter::Open(ResourceFolder() + "/TrailerSpawnPos.bytes");
  for (std::size_t i = 0; i < positions.size(); ++i) {
    TransformData t;
    // An empty reference still writes a default transform, so later entries keep their index as
    // tag.
    if (Transform* p = positions[i].get()) {
      t.position = p->position();
      t.rotation = p->rotation();
      t.scale = p->localScale();
    }
    w.Write(std::to_string(i), t);
  }
  w.CommitReplace();
}

}  // namespace tg
