#pragma once
// Private to the navigation module: the Detour mesh built from the scene's walkable triangles,
// with the query object and the scratch buffers every query reuses, and the slot naming the mesh
// that the static NavMesh functions answer from.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <memory>
#include <string>
#include <vector>

#include "engine/Math.h"
#include "engine/navigation/NavMesh.h"

class dtNavMesh;
class dtNavMeshQuery;
class dtQueryFilter;

namespace engine::nav {

/// Detour polygon flags are 16 bits and each area owns one, so areas run from 0 to 15.
inline constexpr int kMaxArea = 15;

/// World-space walkable triangles.
struct Geometry {
  std::vector<float> verts;          // x, y, z per vertex
  std::vector<int> tris;             // three vertex indices per triangle
  std::vector<unsigned char> areas;  // area (0..kMaxArea) per triangle
  std::size_t triangleCount() const { return areas.size(); }
};

struct BuildStats {
  int polygons = 0;
  int tiles = 0;           // tiles holding polygons
  int gridX = 0, gridZ = 0;  // tile grid covering the geometry
  std::size_t tileBytes = 0;  // Detour tile data
};

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  /// On failure `error` says why and the runtime is left as it was.
  bool Build(const Geometry& geometry, const NavMeshBuildSettings& settings, std::string& error);
  const BuildStats& stats() const { return stats_; }

  /// The built mesh as bytes for a baked file, marked with the geometry's hash.
  std::string Serialize(std::uint64_t geometryHash) const;
  /// Loads a baked file; fails (with the reason, leaving the runtime as it was) when the file is
  /// damaged or was baked from other geometry.
  bool Deserialize(std::string_view bytes, std::uint64_t geometryHash, std::string& error);

  bool Sample(Vector3 source, float maxDistance, int areaMask, NavMeshHit& hit);
  bool Path(Vector3 start, Vector3 end, int areaMask, NavMeshPath& path);

 private:
  struct MeshDeleter {
    void operator()(dtNavMesh* m) const;
  };
  struct QueryDeleter {
    void operator()(dtNavMeshQuery* q) const;
  };
  bool SetFilter(int areaMask);
  void Adopt(dtNavMesh* mesh);
  /// Makes the query on first use; false (and logged) when it cannot be made.
  bool PrepareQuery();

  std::unique_ptr<dtNavMesh, MeshDeleter> mesh_;
  std::unique_ptr<dtNavMeshQuery, QueryDeleter> query_;
  std::unique_ptr<dtQueryFilter> filter_;
  std::vector<unsigned int> polys_;  // dtPolyRef corridor of the last path
  std::vector<float> straight_;      // corner coordinates of the last path
  BuildStats stats_;
};

/// A hash of the geometry and the settings a mesh is built from, to tell whether a baked mesh
/// still fits its scene.
std::uint64_t HashGeometry(const Geometry& geometry, const NavMeshBuildSettings& settings);

/// The mesh the static NavMesh functions use: the last one built, until its builder goes.
std::weak_ptr<Runtime>& CurrentSlot();

}  // namespace engine::nav
