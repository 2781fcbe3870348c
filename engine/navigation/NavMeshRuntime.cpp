#include "engine/navigation/NavMeshRuntime.h"

#include "engine/Log.h"
#include "engine/persist/Codec.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>

#include <fmt/format.h>

#include <DetourAlloc.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>
#include <DetourStatus.h>
#include <Recast.h>

namespace engine::nav {

static_assert(std::is_same_v<dtPolyRef, unsigned int>, "the private header stores poly refs as unsigned int");

namespace {

// Query limits. A path across the whole level visits a few hundred polygons; the node pool bounds
// the search, and the corridor can never be longer than the nodes searched.
constexpr int kQueryNodes = 2048;
constexpr int kMaxPathPolys = kQueryNodes;
constexpr int kMaxCorners = 1024;
// Path ends are snapped within this box: a few metres sideways (a point just off the road edge),
// a generous height (a truck's pivot above the road, a road on a slope).
constexpr float kSnapHalfExtents[3] = {5.f, 20.f, 5.f};

// Recast reports failures through its context; keep the first error for the build's message.
class Context final : public rcContext {
 public:
  Context() : rcContext(true) { enableTimer(false); }
  std::string firstError;

 protected:
  void doLog(const rcLogCategory category, const char* msg, const int len) override {
    if (category == RC_LOG_ERROR && firstError.empty()) firstError.assign(msg, static_cast<std::size_t>(len));
  }
};

struct HeightfieldFree {
  void operator()(rcHeightfield* p) const { rcFreeHeightField(p); }
};
struct CompactFree {
  void operator()(rcCompactHeightfield* p) const { rcFreeCompactHeightfield(p); }
};
struct ContoursFree {
  void operator()(rcContourSet* p) const { rcFreeContourSet(p); }
};
struct PolyMeshFree {
  void operator()(rcPolyMesh* p) const { rcFreePolyMesh(p); }
};
struct DetailFree {
  void operator()(rcPolyMeshDetail* p) const { rcFreePolyMeshDetail(p); }
};

// Surface areas are shifted by one on their way through Recast, where area 0 means "not walkable".
unsigned char RecastArea(unsigned char area) { return static_cast<unsigned char>(area + 1); }

struct TileJob {
  int x = 0, z = 0;
  std::vector<int> triangles;
  float maxY = std::numeric_limits<float>::lowest();
};

struct TileResult {
  unsigned char* data = nullptr;  // owned until handed to the mesh
  int size = 0;
  int polygons = 0;
  std::string error;
  TileResult() = default;
  TileResult(const TileResult&) = delete;
  TileResult& operator=(const TileResult&) = delete;
  ~TileResult() {
    if (data) dtFree(data);
  }
};

struct Grid {
  float origin[3] = {0, 0, 0};
  float tileWorld = 0;
  int tileCells = 0;
  int border = 0;
  int tilesX = 0, tilesZ = 0;
};

/// Recast parameters in cells, from the settings in metres.
rcConfig BaseConfig(const NavMeshBuildSettings& s, const Grid& grid) {
  rcConfig cfg{};
  cfg.cs = s.cellSize;
  cfg.ch = s.cellHeight;
  cfg.walkableSlopeAngle = s.agentMaxSlope;
  cfg.walkableHeight = std::max(3, static_cast<int>(std::ceil(s.agentHeight / s.cellHeight)));
  cfg.walkableClimb = std::max(0, static_cast<int>(std::floor(s.agentMaxClimb / s.cellHeight)));
  cfg.walkableRadius = std::max(0, static_cast<int>(std::ceil(s.agentRadius / s.cellSize)));
  // Road edges are straight: no tessellation of long edges, and contours may be simplified by
  // about a cell, the precision of the rasterisation anyway.
  cfg.maxEdgeLen = 0;
  cfg.maxSimplificationError = 1.0f;
  // Regions of a few cells are crumbs of the rasterisation; small ones are merged into their
  // neighbours, which keeps the polygon count (and the path search) small.
  cfg.minRegionArea = 8;
  cfg.mergeRegionArea = 20 * 20;
  cfg.maxVertsPerPoly = DT_VERTS_PER_POLYGON;
  cfg.detailSampleDist = 6.0f * s.cellSize;
  cfg.detailSampleMaxError = s.cellHeight;
  cfg.tileSize = grid.tileCells;
  cfg.borderSize = grid.border;
  cfg.width = grid.tileCells + 2 * grid.border;
  cfg.height = cfg.width;
  return cfg;
}

void BuildTile(const Geometry& geo, const TileJob& job, rcConfig cfg, const Grid& grid, const NavMeshBuildSettings& s,
               TileResult& out) {
  Context ctx;
  auto fail = [&](const char* step) {
    out.error = fmt::format("tile ({}, {}): {} failed{}{}", job.x, job.z, step, ctx.firstError.empty() ? "" : ": ",
                            ctx.firstError);
  };
  const float pad = static_cast<float>(grid.border) * cfg.cs;
  cfg.bmin[0] = grid.origin[0] + static_cast<float>(job.x) * grid.tileWorld - pad;
  cfg.bmin[2] = grid.origin[2] + static_cast<float>(job.z) * grid.tileWorld - pad;
  cfg.bmax[0] = grid.origin[0] + static_cast<float>(job.x + 1) * grid.tileWorld + pad;
  cfg.bmax[2] = grid.origin[2] + static_cast<float>(job.z + 1) * grid.tileWorld + pad;
  // Recast rounds rasterised tops up to the next cell boundary; starting the field just under one
  // cell below the lowest corner keeps that rounding from lifting the mesh a whole cell above the
  // road, so heights are within one cell height above the surfaces. Every tile uses the same
  // levels, so that neighbouring tiles agree at their seams.
  cfg.bmin[1] = grid.origin[1] - 0.99f * cfg.ch;
  cfg.bmax[1] = job.maxY + s.agentHeight;

  std::unique_ptr<rcHeightfield, HeightfieldFree> solid(rcAllocHeightfield());
  if (!solid || !rcCreateHeightfield(&ctx, *solid, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch))
    return fail("heightfield");
  // Every outline is walkable ground by declaration, whatever its slope.
  for (int t : job.triangles) {
    const int* tri = &geo.tris[static_cast<std::size_t>(t) * 3];
    if (!rcRasterizeTriangle(&ctx, &geo.verts[static_cast<std::size_t>(tri[0]) * 3],
                             &geo.verts[static_cast<std::size_t>(tri[1]) * 3],
                             &geo.verts[static_cast<std::size_t>(tri[2]) * 3], RecastArea(geo.areas[t]), *solid,
                             cfg.walkableClimb))
      return fail("rasterisation");
  }
  // No ledge filter: an outline's edge is where the road ends, not a drop, and the filter would
  // take a cell off every road side.
  rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *solid);
  rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *solid);

  std::unique_ptr<rcCompactHeightfield, CompactFree> chf(rcAllocCompactHeightfield());
  if (!chf || !rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *solid, *chf))
    return fail("compact heightfield");
  solid.reset();
  if (chf->spanCount == 0) return;
  if (cfg.walkableRadius > 0 && !rcErodeWalkableArea(&ctx, cfg.walkableRadius, *chf)) return fail("erosion");
  if (!rcBuildDistanceField(&ctx, *chf)) return fail("distance field");
  if (!rcBuildRegions(&ctx, *chf, cfg.borderSize, cfg.minRegionArea, cfg.mergeRegionArea)) return fail("regions");

  std::unique_ptr<rcContourSet, ContoursFree> contours(rcAllocContourSet());
  if (!contours || !rcBuildContours(&ctx, *chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *contours))
    return fail("contours");
  if (contours->nconts == 0) return;
  std::unique_ptr<rcPolyMesh, PolyMeshFree> pmesh(rcAllocPolyMesh());
  if (!pmesh || !rcBuildPolyMesh(&ctx, *contours, cfg.maxVertsPerPoly, *pmesh)) return fail("polygon mesh");
  std::unique_ptr<rcPolyMeshDetail, DetailFree> dmesh(rcAllocPolyMeshDetail());
  if (!dmesh ||
      !rcBuildPolyMeshDetail(&ctx, *pmesh, *chf, cfg.detailSampleDist, cfg.detailSampleMaxError, *dmesh))
    return fail("detail mesh");
  if (pmesh->npolys == 0) return;
  if (pmesh->nverts >= 0xffff) {
    out.error = fmt::format("tile ({}, {}) has {} vertices, more than a tile holds; use a smaller tile size", job.x,
                            job.z, pmesh->nverts);
    return;
  }
  for (int i = 0; i < pmesh->npolys; ++i) {
    unsigned char area = pmesh->areas[i];
    if (area == RC_NULL_AREA || area > kMaxArea + 1) area = 1;
    pmesh->areas[i] = static_cast<unsigned char>(area - 1);
    pmesh->flags[i] = static_cast<unsigned short>(1u << pmesh->areas[i]);
  }

  dtNavMeshCreateParams params{};
  params.verts = pmesh->verts;
  params.vertCount = pmesh->nverts;
  params.polys = pmesh->polys;
  params.polyAreas = pmesh->areas;
  params.polyFlags = pmesh->flags;
  params.polyCount = pmesh->npolys;
  params.nvp = pmesh->nvp;
  params.detailMeshes = dmesh->meshes;
  params.detailVerts = dmesh->verts;
  params.detailVertsCount = dmesh->nverts;
  params.detailTris = dmesh->tris;
  params.detailTriCount = dmesh->ntris;
  params.walkableHeight = s.agentHeight;
  params.walkableRadius = s.agentRadius;
  params.walkableClimb = s.agentMaxClimb;
  params.tileX = job.x;
  params.tileY = job.z;
  params.tileLayer = 0;
  std::copy(pmesh->bmin, pmesh->bmin + 3, params.bmin);
  std::copy(pmesh->bmax, pmesh->bmax + 3, params.bmax);
  params.cs = cfg.cs;
  params.ch = cfg.ch;
  params.buildBvTree = true;
  if (!dtCreateNavMeshData(&params, &out.data, &out.size)) {
    out.data = nullptr;
    out.error = fmt::format("tile ({}, {}): Detour tile data could not be created", job.x, job.z);
    return;
  }
  out.polygons = pmesh->npolys;
}

std::string CheckSettings(const NavMeshBuildSettings& s) {
  auto positive = [](float v) { return std::isfinite(v) && v > 0; };
  if (!positive(s.cellSize) || !positive(s.cellHeight)) return "cellSize and cellHeight must be positive";
  if (!positive(s.agentHeight)) return "agentHeight must be positive";
  if (!(s.agentRadius >= 0) || !(s.agentMaxClimb >= 0)) return "agentRadius and agentMaxClimb must not be negative";
  if (s.agentRadius / s.cellSize > 200.f) return "agentRadius is too large for the cell size";
  return {};
}

int CeilLog2(unsigned v) {
  int bits = 0;
  while ((1u << bits) < v) ++bits;
  return bits;
}

}  // namespace

void Runtime::MeshDeleter::operator()(dtNavMesh* m) const { dtFreeNavMesh(m); }
void Runtime::QueryDeleter::operator()(dtNavMeshQuery* q) const { dtFreeNavMeshQuery(q); }

Runtime::Runtime() = default;
Runtime::~Runtime() {
  // The query points into the mesh.
  query_.reset();
  mesh_.reset();
}

bool Runtime::Build(const Geometry& geo, const NavMeshBuildSettings& s, std::string& error) {
  if (std::string bad = CheckSettings(s); !bad.empty()) {
    error = "invalid settings: " + bad;
    return false;
  }
  if (geo.triangleCount() == 0) {
    error = "no walkable surfaces";
    return false;
  }
  float bmin[3], bmax[3];
  rcCalcBounds(geo.verts.data(), static_cast<int>(geo.verts.size() / 3), bmin, bmax);
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(bmin[i]) || !std::isfinite(bmax[i])) {
      error = "a surface has a corner that is not a finite number";
      return false;
    }

  Grid grid;
  std::copy(bmin, bmin + 3, grid.origin);
  int cellsX = 0, cellsZ = 0;
  rcCalcGridSize(bmin, bmax, s.cellSize, &cellsX, &cellsZ);
  cellsX = std::max(cellsX, 1);
  cellsZ = std::max(cellsZ, 1);
  grid.tileCells = s.tileSize > 0 ? std::max(s.tileSize, 16) : std::max(cellsX, cellsZ);
  grid.border = std::max(0, static_cast<int>(std::ceil(s.agentRadius / s.cellSize))) + 3;
  grid.tileWorld = static_cast<float>(grid.tileCells) * s.cellSize;
  grid.tilesX = (cellsX + grid.tileCells - 1) / grid.tileCells;
  grid.tilesZ = (cellsZ + grid.tileCells - 1) / grid.tileCells;
  if (static_cast<long long>(grid.tilesX) * grid.tilesZ > (1 << 20)) {
    error = fmt::format("{} x {} tiles is too many; use a larger tile size", grid.tilesX, grid.tilesZ);
    return false;
  }

  // Each triangle goes to every tile its bounds (with the tile border) overlap.
  std::vector<TileJob> jobs(static_cast<std::size_t>(grid.tilesX) * static_cast<std::size_t>(grid.tilesZ));
  for (int z = 0; z < grid.tilesZ; ++z)
    for (int x = 0; x < grid.tilesX; ++x) {
      TileJob& j = jobs[static_cast<std::size_t>(z) * static_cast<std::size_t>(grid.tilesX) + static_cast<std::size_t>(x)];
      j.x = x;
      j.z = z;
    }
  const float pad = static_cast<float>(grid.border) * s.cellSize;
  for (std::size_t t = 0; t < geo.triangleCount(); ++t) {
    float lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
      const float* v = &geo.verts[static_cast<std::size_t>(geo.tris[t * 3 + k]) * 3];
      for (int a = 0; a < 3; ++a) {
        lo[a] = k == 0 ? v[a] : std::min(lo[a], v[a]);
        hi[a] = k == 0 ? v[a] : std::max(hi[a], v[a]);
      }
    }
    auto tileOf = [&](float w, int axis, int count) {
      int i = static_cast<int>(std::floor((w - grid.origin[axis]) / grid.tileWorld));
      return std::clamp(i, 0, count - 1);
    };
    int x0 = tileOf(lo[0] - pad, 0, grid.tilesX), x1 = tileOf(hi[0] + pad, 0, grid.tilesX);
    int z0 = tileOf(lo[2] - pad, 2, grid.tilesZ), z1 = tileOf(hi[2] + pad, 2, grid.tilesZ);
    for (int z = z0; z <= z1; ++z)
      for (int x = x0; x <= x1; ++x) {
        TileJob& j = jobs[static_cast<std::size_t>(z) * static_cast<std::size_t>(grid.tilesX) + static_cast<std::size_t>(x)];
        j.triangles.push_back(static_cast<int>(t));
        j.maxY = std::max(j.maxY, hi[1]);
      }
  }
  std::vector<const TileJob*> work;
  for (const TileJob& j : jobs)
    if (!j.triangles.empty()) work.push_back(&j);

  // Tiles are independent until they are added to the mesh, so they are built side by side.
  const rcConfig cfg = BaseConfig(s, grid);
  std::vector<TileResult> results(work.size());
  std::atomic<std::size_t> next{0};
  // An exception must not leave a thread: it would end the process.
  auto worker = [&] {
    for (std::size_t i = next++; i < work.size(); i = next++) try {
        BuildTile(geo, *work[i], cfg, grid, s, results[i]);
      } catch (const std::exception& e) {
        results[i].error = fmt::format("tile ({}, {}): {}", work[i]->x, work[i]->z, e.what());
      }
  };
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t helpers = std::min<std::size_t>(std::min(hardware, 8u) - 1, work.size() > 1 ? work.size() - 1 : 0);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // fewer helpers; this thread still builds every tile left
    }
  worker();
  for (std::thread& t : threads) t.join();

  int tiles = 0, maxPolys = 0, polygons = 0;
  std::size_t bytes = 0;
  for (const TileResult& r : results) {
    if (!r.error.empty()) {
      error = r.error;
      return false;
    }
    if (!r.data) continue;
    ++tiles;
    maxPolys = std::max(maxPolys, r.polygons);
    polygons += r.polygons;
    bytes += static_cast<std::size_t>(r.size);
  }
  if (tiles == 0) {
    error = "the surfaces produced no walkable polygons (too small for the cell size?)";
    return false;
  }
  // 32-bit polygon references share their bits between tile, polygon and a salt of at least 10.
  if (CeilLog2(static_cast<unsigned>(tiles)) + CeilLog2(static_cast<unsigned>(maxPolys)) > 22) {
    error = fmt::format("{} tiles of up to {} polygons exceed what polygon references can address; change the tile size",
                        tiles, maxPolys);
    return false;
  }

  std::unique_ptr<dtNavMesh, MeshDeleter> mesh(dtAllocNavMesh());
  dtNavMeshParams params{};
  std::copy(grid.origin, grid.origin + 3, params.orig);
  params.tileWidth = grid.tileWorld;
  params.tileHeight = grid.tileWorld;
  params.maxTiles = tiles;
  params.maxPolys = maxPolys;
  if (!mesh || dtStatusFailed(mesh->init(&params))) {
    error = "Detour mesh could not be initialised";
    return false;
  }
  for (TileResult& r : results) {
    if (!r.data) continue;
    if (dtStatusFailed(mesh->addTile(r.data, r.size, DT_TILE_FREE_DATA, 0, nullptr))) {
      error = "a tile could not be added to the Detour mesh";
      return false;
    }
    r.data = nullptr;  // the mesh frees it now
  }
  BuildStats stats{polygons, tiles, grid.tilesX, grid.tilesZ, bytes};
  Adopt(mesh.release());
  stats_ = stats;
  return true;
}

void Runtime::Adopt(dtNavMesh* raw) {
  // The query and its scratch buffers (a 2048-node pool, about 100 KB) wait for the first
  // question: a level's load adds the mesh but asks nothing of it, and should not pay for their
  // fresh pages. The query answers the same whenever it is made; it only has to be bound to
  // this mesh, so the old one goes first.
  query_.reset();
  mesh_.reset(raw);
}

bool Runtime::PrepareQuery() {
  if (query_) return true;
  if (!mesh_) return false;
  std::unique_ptr<dtNavMeshQuery, QueryDeleter> query(dtAllocNavMeshQuery());
  if (!query || dtStatusFailed(query->init(mesh_.get(), kQueryNodes))) {
    Debug::LogError("Navigation: the Detour query could not be initialised; no paths or samples are answered");
    return false;
  }
  filter_ = std::make_unique<dtQueryFilter>();
  polys_.resize(kMaxPathPolys);
  straight_.resize(static_cast<std::size_t>(kMaxCorners) * 3);
  query_ = std::move(query);
  return true;
}

namespace {
// Baked files: the persistence container (magic, version, count, checksum) around the Detour
// parameters and tiles. Tile data is Detour's own, in this machine's byte order, so the
// version also names the layout of the build that wrote it; a mismatch means a rebuild.
constexpr persist::ContainerFormat kBakedFormat{{'T', 'D', 'N', 'V'}, 1, "baked navigation mesh"};

void PutU64(persist::Encoder& out, std::uint64_t v) {
  out.U32(static_cast<std::uint32_t>(v));
  out.U32(static_cast<std::uint32_t>(v >> 32));
}
std::uint64_t GetU64(persist::Decoder& in) {
  std::uint64_t lo = in.U32();
  return lo | (static_cast<std::uint64_t>(in.U32()) << 32);
}
}  // namespace

std::uint64_t HashGeometry(const Geometry& geometry, const NavMeshBuildSettings& settings) {
  // FNV-1a over the exact bits of every number the build reads.
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  mix(geometry.verts.data(), geometry.verts.size() * sizeof(float));
  mix(geometry.tris.data(), geometry.tris.size() * sizeof(int));
  mix(geometry.areas.data(), geometry.areas.size());
  const float numbers[] = {settings.cellSize, settings.cellHeight, settings.agentHeight, settings.agentRadius,
                           settings.agentMaxClimb, settings.agentMaxSlope};
  mix(numbers, sizeof numbers);
  mix(&settings.tileSize, sizeof settings.tileSize);
  return h;
}

std::string Runtime::Serialize(std::uint64_t geometryHash) const {
  const dtNavMesh* mesh = mesh_.get();
  std::vector<const dtMeshTile*> tiles;
  for (int i = 0; mesh && i < mesh->getMaxTiles(); ++i)
    if (const dtMeshTile* t = mesh->getTile(i); t && t->header && t->dataSize > 0) tiles.push_back(t);
  persist::Encoder out(kBakedFormat, tiles.size());
  PutU64(out, geometryHash);
  const dtNavMeshParams* params = mesh ? mesh->getParams() : nullptr;
  for (int i = 0; i < 3; ++i) out.Float(params ? params->orig[i] : 0.f);
  out.Float(params ? params->tileWidth : 0.f);
  out.Float(params ? params->tileHeight : 0.f);
  out.U32(params ? static_cast<std::uint32_t>(params->maxTiles) : 0);
  out.U32(params ? static_cast<std::uint32_t>(params->maxPolys) : 0);
  out.U32(static_cast<std::uint32_t>(stats_.polygons));
  out.U32(static_cast<std::uint32_t>(stats_.gridX));
  out.U32(static_cast<std::uint32_t>(stats_.gridZ));
  for (const dtMeshTile* t : tiles)
    out.Bytes(std::string_view(reinterpret_cast<const char*>(t->data), static_cast<std::size_t>(t->dataSize)));
  return std::move(out).Seal();
}

bool Runtime::Deserialize(std::string_view bytes, std::uint64_t geometryHash, std::string& error) {
  try {
    persist::Decoder in(bytes, kBakedFormat);
    if (GetU64(in) != geometryHash) {
      error = "it was baked from other geometry or settings";
      return false;
    }
    dtNavMeshParams params{};
    for (float& o : params.orig) o = in.Float();
    params.tileWidth = in.Float();
    params.tileHeight = in.Float();
    params.maxTiles = static_cast<int>(in.U32());
    params.maxPolys = static_cast<int>(in.U32());
    BuildStats stats;
    stats.polygons = static_cast<int>(in.U32());
    stats.gridX = static_cast<int>(in.U32());
    stats.gridZ = static_cast<int>(in.U32());
    std::unique_ptr<dtNavMesh, MeshDeleter> mesh(dtAllocNavMesh());
    if (!mesh || dtStatusFailed(mesh->init(&params))) {
      error = "Detour mesh could not be initialised from it";
      return false;
    }
    for (std::uint32_t i = 0; i < in.count(); ++i) {
      std::string tile = in.Bytes();
      auto* data = static_cast<unsigned char*>(dtAlloc(static_cast<int>(tile.size()), DT_ALLOC_PERM));
      if (!data) {
        error = "out of memory";
        return false;
      }
      std::copy(tile.begin(), tile.end(), data);
      if (dtStatusFailed(mesh->addTile(data, static_cast<int>(tile.size()), DT_TILE_FREE_DATA, 0, nullptr))) {
        dtFree(data);
        error = "a tile in it is not a valid Detour tile";
        return false;
      }
      stats.tileBytes += tile.size();
      ++stats.tiles;
    }
    in.ExpectEnd();
    Adopt(mesh.release());
    stats_ = stats;
    return true;
  } catch (const persist::FormatError& e) {
    error = e.what();
    return false;
  }
}

bool Runtime::SetFilter(int areaMask) {
  const unsigned short include = static_cast<unsigned short>(static_cast<unsigned>(areaMask) & 0xffffu);
  if (include == 0 || !PrepareQuery()) return false;
  filter_->setIncludeFlags(include);
  return true;
}

bool Runtime::Sample(Vector3 source, float maxDistance, int areaMask, NavMeshHit& hit) {
  hit = {};
  if (!(maxDistance >= 0) || !std::isfinite(source.x + source.y + source.z) || !SetFilter(areaMask)) return false;
  // The box holds the sphere; what lies in its corners is rejected by distance below.
  const float extents[3] = {maxDistance, maxDistance, maxDistance};
  dtPolyRef ref = 0;
  float nearest[3];
  if (dtStatusFailed(query_->findNearestPoly(&source.x, extents, filter_.get(), &ref, nearest)) || ref == 0)
    return false;
  const Vector3 p(nearest[0], nearest[1], nearest[2]);
  const float d = glm::length(p - source);
  if (d > maxDistance) return false;
  hit.position = p;
  hit.distance = d;
  hit.hit = true;
  return true;
}

bool Runtime::Path(Vector3 start, Vector3 end, int areaMask, NavMeshPath& path) {
  path.ClearCorners();
  if (!SetFilter(areaMask)) return false;
  dtPolyRef startRef = 0, endRef = 0;
  float from[3], to[3];
  if (dtStatusFailed(query_->findNearestPoly(&start.x, kSnapHalfExtents, filter_.get(), &startRef, from)) ||
      startRef == 0)
    return false;
  if (dtStatusFailed(query_->findNearestPoly(&end.x, kSnapHalfExtents, filter_.get(), &endRef, to)) || endRef == 0)
    return false;
  int count = 0;
  const dtStatus found =
      query_->findPath(startRef, endRef, from, to, filter_.get(), polys_.data(), &count, kMaxPathPolys);
  if (dtStatusFailed(found) || count == 0) return false;
  bool partial = dtStatusDetail(found, DT_PARTIAL_RESULT) || polys_[static_cast<std::size_t>(count) - 1] != endRef;
  int corners = 0;
  const dtStatus straight = query_->findStraightPath(from, to, polys_.data(), count, straight_.data(), nullptr,
                                                     nullptr, &corners, kMaxCorners, 0);
  if (dtStatusFailed(straight) || corners == 0) return false;
  if (dtStatusDetail(straight, DT_BUFFER_TOO_SMALL)) partial = true;
  path.corners.reserve(static_cast<std::size_t>(corners));
  for (int i = 0; i < corners; ++i) {
    const float* c = &straight_[static_cast<std::size_t>(i) * 3];
    path.corners.emplace_back(c[0], c[1], c[2]);
  }
  path.status = partial ? NavMeshPath::Status::PathPartial : NavMeshPath::Status::PathComplete;
  return true;
}

std::weak_ptr<Runtime>& CurrentSlot() {
  static std::weak_ptr<Runtime> slot;
  return slot;
}

}  // namespace engine::nav
