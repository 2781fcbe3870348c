/*
 * Runs the level's own authoring components outside play, first to write the packaged resource
 * tables and then to bake the navigation mesh. Each step cuts a small document out of the level
 * scene, builds only those objects and calls a component on the first root. The two steps share
 * nothing but the level document, and a failure in the first ends the run before any baking.
 */
#include "content/Authoring.h"

#include <nlohmann/json.hpp>

#include "engine/Engine.h"
#include "engine/Scene.h"
#include "engine/navigation/NavMesh.h"
#include "engine/persist/SaveFile.h"
#include "game/SaveDataTemp.h"

namespace content {

namespace {
// The first match wins. The result points into the list itself, so it is good only while that
// document lives; nullptr when no entry has the name.
const nlohmann::json* Named(const nlohmann::json& list, const std::string& name) {
  for (const auto& o : list)
    if (o.value("name", "") == name) return &o;
  return nullptr;
}
}  // namespace

bool WriteResources(engine::Engine& engine, std::string& error) {
  const nlohmann::json* level = engine.scenes().Document("scenes/Level.json");
  if (!level) {
    error = "the level scene cannot be read";
    return false;
  }
  const nlohmann::json& objects = (*level)["objects"];
  const nlohmann::json* manager = Named(objects, "GameManager");
  const nlohmann::json* navigation = Named(objects, "NavMesh");
  const nlohmann::json* map = Named(objects, "Map");
  const nlohmann::json* spawns = map ? Named((*map)["children"], "TrailerSpawns") : nullptr;
  nlohmann::json authoring;
  if (manager)
    for (const auto& c : (*manager)["components"])
      if (c.value("type", "") == "SaveDataTemp") authoring = c;
  // The copy stays null without a GameManager or without the component on it; if there are
  // several, the last one is taken.
  if (authoring.is_null() || !spawns) {
    error = "the level has no SaveDataTemp or no trailer spawn points";
    return false;
  }
  // Only what the tables come from: the authoring behaviour, enabled, and the spawn points at the
  // paths its references name.
  authoring["enabled"] = true;
  nlohmann::json doc = {{"objects",
                         {{{"name", "GameManager"}, {"components", {authoring}}},
                          {{"name", "Map"}, {"children", {*spawns}}}}}};
  std::vector<engine::GameObject*> roots = engine.scenes().Build(doc, engine::SceneId{0}, nullptr, "authoring");
  auto* writer = roots.empty() ? nullptr : roots[0]->GetComponent<tg::SaveDataTemp>();
  if (!writer) {
    error = "the authoring objects did not build";
    return false;
  }
  try {
    writer->jobdefinitions();
    writer->Distances();
    writer->saveTrailerSpawns();
  } catch (const engine::SaveFileError& e) {
    error = e.what();
    return false;
  }
  for (engine::GameObject* root : roots) engine.DestroyImmediate(root);

  // The navigation mesh, baked from the whole map as the level loads it.
  if (!navigation || !map) {
    error = "the level has no navigation mesh builder or no map";
    return false;
  }
  // The builder's object goes first because the component is looked up on roots[0].
  nlohmann::json navDoc = {{"objects", {*navigation, *map}}};
  roots = engine.scenes().Build(navDoc, engine::SceneId{0}, nullptr, "authoring");
  auto* builder = roots.empty() ? nullptr : roots[0]->GetComponent<engine::NavMeshBuilder>();
  // Bake gets the error text for its own reason, so only a missing builder is worded here; the
  // objects are destroyed either way.
  bool baked = builder && builder->Bake(error);
  if (!builder) error = "the navigation mesh builder did not build";
  for (engine::GameObject* root : roots) engine.DestroyImmediate(root);
  return baked;
}

}  // namespace content
