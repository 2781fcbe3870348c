/*
 * Turns the outlines of enabled surfaces into one triangle list, gets a navigation mesh for it,
 * and answers position and path queries on that mesh. Awake tries the baked file first and falls
 * back to Build; both hand a finished mesh to MakeCurrent, which keeps the owning pointer and
 * publishes a weak one in nav::CurrentSlot(). The static queries lock that slot, so a mesh stays
 * alive during a call, and they fail once its builder has dropped it. The slot is shared between
 * builders, so the last one to publish answers.
 */
#include "engine/navigation/NavMesh.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "engine/Application.h"
#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/SceneCache.h"
#include "engine/Transform.h"
#include "engine/navigation/NavMeshRuntime.h"
#include "engine/persist/AtomicFile.h"

namespace engine {

ENGINE_DEFINE_TYPE(NavMeshSurface)
ENGINE_DEFINE_TYPE(NavMeshBuilder)

struct NavMeshBuilder::Mesh final : nav::Runtime {};

void NavMeshSurface::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("outline", outline);
  v.Field("area", area);
}

// These values also go into nav::HashGeometry, so changing one makes an existing baked file be
// refused until it is baked again.
void NavMeshBuildSettings::Reflect(FieldVisitor& v) {
  v.Field("cellSize", cellSize);
  v.Field("cellHeight", cellHeight);
  v.Field("agentHeight", agentHeight);
  v.Field("agentRadius", agentRadius);
  v.Field("agentMaxClimb", agentMaxClimb);
  v.Field("agentMaxSlope", agentMaxSlope);
  v.Field("tileSize", tileSize);
}

void NavMeshBuilder::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("settings", settings);
  v.Field("bakedFile", bakedFile);
}

namespace {

/// World-space fans of every enabled surface on an active object; bad surfaces are skipped with a
/// warning so that one broken road does not cost the whole mesh.
nav::Geometry CollectSurfaces(const Engine& engine) {
  // The order in which surfaces are found fixes the order of verts and tris, and the hash depends
  // on it as well as on the values.
  nav::Geometry geo;
  for (NavMeshSurface* s : engine.FindObjectsOfType<NavMeshSurface>()) {
    if (!s->enabled()) continue;
    const std::vector<Vector3>& outline = s->outline;
    if (outline.size() < 3) {
      Debug::LogWarning(fmt::format("NavMeshSurface on {} has {} corners, fewer than three; it is left out",
                                    s->gameObject().Path(), outline.size()));
      continue;
    }
    // Corrected in a copy, so the component keeps its own value. The area later becomes one bit of
    // the polygon's flags, which areaMask is tested against: area 2 gives flag 4.
    int area = s->area;
    if (area < 0 || area > nav::kMaxArea) {
      Debug::LogWarning(fmt::format("NavMeshSurface on {} has area {}, outside 0..{}; area 0 is used instead",
                                    s->gameObject().Path(), area, nav::kMaxArea));
      area = 0;
    }
    const Transform& tr = s->transform();
    // Taken before the corners are appended: verts holds three floats per corner, so this is the
    // index the first new corner will get.
    const int first = static_cast<int>(geo.verts.size() / 3);
    for (const Vector3& corner : outline) {
      const Vector3 w = tr.TransformPoint(corner);
      geo.verts.insert(geo.verts.end(), {w.x, w.y, w.z});
    }
    // The fan around the first corner covers the outline only if it is convex. With first = 8 and
    // four corners it gives (8, 9, 10) and (8, 10, 11), with one area entry per triangle.
    for (int i = 1; i + 1 < static_cast<int>(outline.size()); ++i) {
      geo.tris.insert(geo.tris.end(), {first, first + i, first + i + 1});
      geo.areas.push_back(static_cast<unsigned char>(area));
    }
  }
  return geo;
}

}  // namespace

void NavMeshBuilder::Awake() {
  if (!LoadBaked()) Build();
}

void NavMeshBuilder::MakeCurrent(std::shared_ptr<Mesh> mesh) {
  // A failed rebuild must not leave the old mesh answering for a scene that has changed.
  std::weak_ptr<nav::Runtime>& current = nav::CurrentSlot();
  // Compared by pointer, so a mesh published by another builder stays current.
  if (mesh_ && current.lock().get() == mesh_.get()) current.reset();
  mesh_ = std::move(mesh);
  if (mesh_) current = mesh_;
}

bool NavMeshBuilder::LoadBaked() {
  loadedBaked_ = false;
  if (bakedFile.empty()) return false;
  const auto began = std::chrono::steady_clock::now();
  const std::filesystem::path file = Application::resourcesPath() / bakedFile;
  std::string reason;
  try {
    // Mapped, not read: the mesh is copied into Detour's tiles anyway, and a level's first load
    // should not pay for a fresh buffer's pages as well.
    std::optional<SceneCache::FileBytes> bytes = SceneCache::FileBytes::Open(file);
    if (!bytes) {
      reason = "it is missing";
    } else {
      // The surfaces are collected even for a load, because their hash decides whether the file
      // still fits the scene.
      nav::Geometry geo = CollectSurfaces(gameObject().engine());
      auto mesh = std::make_shared<Mesh>();
      if (mesh->Deserialize(bytes->view(), nav::HashGeometry(geo, settings), reason)) {
        buildMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        MakeCurrent(std::move(mesh));
        loadedBaked_ = true;
        // Read through mesh_, since the local pointer has been moved from.
        const nav::BuildStats& st = mesh_->stats();
        Debug::Log(fmt::format("NavMeshBuilder on {}: {} polygons in {} tiles loaded from {} in {:.1f} ms",
                               gameObject().Path(), st.polygons, st.tiles, bakedFile, buildMs_));
        return true;
      }
    }
  } catch (const std::exception& e) {
    reason = e.what();
  }
  Debug::LogWarning(fmt::format("NavMeshBuilder on {}: the baked navigation mesh {} is not used ({}); building it",
                                gameObject().Path(), bakedFile, reason));
  return false;
}

// Build replaces the current mesh first, so the new one stays in use even when writing the file
// fails.
bool NavMeshBuilder::Bake(std::string& error) {
  if (bakedFile.empty()) {
    error = "no baked file is named";
    return false;
  }
  if (!Build()) {
    error = "the navigation mesh could not be built";
    return false;
  }
  try {
    nav::Geometry geo = CollectSurfaces(gameObject().engine());
    persist::ReplaceFile(Application::resourcesPath() / bakedFile, mesh_->Serialize(nav::HashGeometry(geo, settings)),
                         nullptr);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

void NavMeshBuilder::OnDestroy() {
  std::weak_ptr<nav::Runtime>& current = nav::CurrentSlot();
  // Clearing the slot here unpublishes the mesh at once, even if a query still holds a reference
  // to it.
  if (mesh_ && current.lock().get() == mesh_.get()) current.reset();
  mesh_.reset();
}

bool NavMeshBuilder::Build() {
  const auto began = std::chrono::steady_clock::now();
  std::shared_ptr<Mesh> built;
  std::string error;
  try {
    nav::Geometry geo = CollectSurfaces(gameObject().engine());
    auto mesh = std::make_shared<Mesh>();
    if (mesh->Build(geo, settings, error)) built = std::move(mesh);
  } catch (const std::exception& e) {
    error = e.what();
  }
  buildMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  loadedBaked_ = false;
  // After a failure built is null, so this drops the old mesh and the check below reports the
  // error.
  MakeCurrent(std::move(built));
  if (!mesh_) {
    Debug::LogError(fmt::format("NavMeshBuilder on {}: navigation mesh not built: {}", gameObject().Path(), error));
    return false;
  }
  // The size is rounded up to whole KB: 2049 bytes show as 3.
  const nav::BuildStats& st = mesh_->stats();
  Debug::Log(fmt::format("NavMeshBuilder on {}: {} polygons in {} tile{} ({} KB) built in {:.1f} ms",
                         gameObject().Path(), st.polygons, st.tiles, st.tiles == 1 ? "" : "s",
                         (st.tileBytes + 1023) / 1024, buildMs_));
  return true;
}

int NavMeshBuilder::polygonCount() const { return mesh_ ? mesh_->stats().polygons : 0; }

// Covers the last successful baked load or the last Build, failed ones included; time spent on a
// rejected baked file is not counted.
double NavMeshBuilder::buildMilliseconds() const { return buildMs_; }

bool NavMesh::SamplePosition(Vector3 source, NavMeshHit& hit, float maxDistance, int areaMask) {
  std::shared_ptr<nav::Runtime> mesh = nav::CurrentSlot().lock();
  if (!mesh) {
    hit = {};
    return false;
  }
  // The first query on a mesh also creates its Detour query and buffers, so it costs more than
  // later ones.
  return mesh->Sample(source, maxDistance, areaMask, hit);
}

bool NavMesh::CalculatePath(Vector3 start, Vector3 end, int areaMask, NavMeshPath& path) {
  std::shared_ptr<nav::Runtime> mesh = nav::CurrentSlot().lock();
  if (!mesh) {
    path.ClearCorners();
    return false;
  }
  return mesh->Path(start, end, areaMask, path);
}

bool NavMesh::available() { return !nav::CurrentSlot().expired(); }

}  // namespace engine
