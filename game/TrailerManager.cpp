/*
 * Copies the trailer template of the requested type into the level, placed from the spawn table
 * that SaveDataTemp writes, then removes the manager itself. A bad type index or an empty template
 * is logged and leaves the manager in place.
 */
#include "game/TrailerManager.h"

#include <fmt/format.h>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/persist/SaveFile.h"
#include "engine/physics/Physics.h"

namespace tg {

ENGINE_DEFINE_TYPE(TrailerManager)

void Trailers::Reflect(FieldVisitor& v) {
  v.Field("_position", _position);
  v.Field("trailer", trailer);
}

void TrailerManager::Reflect(FieldVisitor& v) { v.Field("trailers", trailers); }

// Points count from 1 while the table's tags count from 0, so point 3 reads tag "2".
void TrailerManager::Spawn(int index, int point) {
  if (index < 0 || index >= static_cast<int>(trailers.size()) || !trailers[static_cast<std::size_t>(index)].trailer) {
    Debug::LogError(fmt::format("TrailerManager: no trailer template of type {}", index));
    return;
  }
  const Trailers& type = trailers[static_cast<std::size_t>(index)];
  // The spawn point is read before the copy is made, so a missing table leaves no stray trailer.
  TransformData spawn = SaveFileReader::Open("TrailerSpawnPos.bytes?savelocation=resources")
                            .ReadTransform(std::to_string(point - 1));
  GameObject* copy = Instantiate(*type.trailer);
  Transform& t = copy->transform();
  t.SetPositionAndRotation(spawn.position, spawn.rotation);
  t.SetLocalScale(spawn.scale);
  t.SetPosition(t.position() + type._position);
  copy->name = "Trailer";
  // The body is teleported to the final pose, so that physics agrees with the offset transform.
  if (Rigidbody* body = copy->GetComponent<Rigidbody>()) body->Teleport(t.position(), t.rotation());
  Destroy(this);
}

}  // namespace tg
