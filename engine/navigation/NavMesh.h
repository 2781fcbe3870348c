#pragma once
// Navigation: a navigation mesh built with Recast from the walkable geometry of the loaded scene
// (the road surfaces), and path queries on it with Detour.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Engine.h"
#include "engine/Math.h"

namespace engine {

/// Walkable ground for the navigation mesh: a flat convex polygon in its object's local space
/// (the object's transform places it). Roads, junctions and yards carry one each.
class NavMeshSurface final : public Behaviour {
  ENGINE_TYPE(NavMeshSurface, Behaviour)

 public:
  std::vector<Vector3> outline;  // convex polygon, at least three corners, local space
  int area = 0;                  // area type (0 walkable)

  void Reflect(FieldVisitor& v) override;
};

/// Build settings of the navigation mesh (in the scene on the object carrying NavMeshBuilder).
struct NavMeshBuildSettings {
  float cellSize = 1.0f;
  float cellHeight = 0.2f;
  float agentHeight = 2.0f;
  float agentRadius = 0.0f;
  float agentMaxClimb = 0.5f;
  float agentMaxSlope = 30.0f;
  int tileSize = 128;  // cells per tile side
  void Reflect(FieldVisitor& v);
};

/// A computed path: its corner points from start to end.
class NavMeshPath {
 public:
  enum class Status { PathComplete, PathPartial, PathInvalid };
  std::vector<Vector3> corners;
  Status status = Status::PathInvalid;
  void ClearCorners() {
    corners.clear();
    status = Status::PathInvalid;
  }
};

struct NavMeshHit {
  Vector3 position{0, 0, 0};
  float distance = 0;
  bool hit = false;
};

inline constexpr int kAllAreas = -1;

/// The navigation mesh of the running scene.
class NavMesh {
 public:
  /// The nearest point of the mesh within `maxDistance` of `source` (any area in `areaMask`).
  static bool SamplePosition(Vector3 source, NavMeshHit& hit, float maxDistance, int areaMask = kAllAreas);
  /// Path between two points (each snapped to the mesh); the path's corners are filled, none when
  /// there is no path. Returns true when a path (complete or partial) was found.
  static bool CalculatePath(Vector3 start, Vector3 end, int areaMask, NavMeshPath& path);
  /// True once a mesh is built for the running scene.
  static bool available();
};

/// Builds the scene's navigation mesh from every NavMeshSurface when the scene starts, and owns
/// it for the scene's lifetime (place one in each scene that needs navigation).
///
/// With `bakedFile` set, the mesh baked from the same geometry at authoring time is loaded from
/// the packaged resources instead of built; a missing file, or one baked from other geometry or
/// settings, is logged and the mesh is built as without it.
class NavMeshBuilder final : public Behaviour {
  ENGINE_TYPE(NavMeshBuilder, Behaviour)

 public:
  NavMeshBuildSettings settings;
  std::string bakedFile;  // in the packaged resources, e.g. "Level.navmesh"

  void Awake() override;
  /// Builds from the loaded surfaces and writes the baked file (authoring). False on failure.
  bool Bake(std::string& error);
  /// True when the current mesh came from the baked file.
  bool loadedBaked() const { return loadedBaked_; }
  void OnDestroy() override;
  void Reflect(FieldVisitor& v) override;
  /// Builds now from the surfaces currently loaded (also used by tests and benchmarks).
  bool Build();
  /// Build statistics.
  int polygonCount() const;
  double buildMilliseconds() const;

 private:
  struct Mesh;
  bool LoadBaked();
  void MakeCurrent(std::shared_ptr<Mesh> mesh);
  std::shared_ptr<Mesh> mesh_;
  double buildMs_ = 0;
  bool loadedBaked_ = false;
};

}  // namespace engine
