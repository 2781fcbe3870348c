// Navigation mesh: building from the scene's surfaces, nearest-point sampling and paths.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/navigation/NavMesh.h"
#include "engine/navigation/NavigationTypes.h"
#include "tests/engine/support/Probe.h"

namespace coretest {
namespace {

using engine::GameObject;
using engine::NavMesh;
using engine::NavMeshBuilder;
using engine::NavMeshBuildSettings;
using engine::NavMeshHit;
using engine::NavMeshPath;
using engine::NavMeshSurface;
using engine::Vector3;

// Rasterisation puts surface edges on the cell grid, within a cell (1 m) of the outline, and
// heights at most one cell height (0.2 m) above the surface.
constexpr float kCell = 1.0f;
// The extra 0.01 on top of the 0.2 m cell height leaves room for float rounding, so a height
// exactly one cell up still passes.
constexpr float kHeight = 0.21f;

// An axis-aligned patch of ground in the XZ plane. The default for y lets the four-value
// initialisers below mean a flat strip at height 0.
struct Rect {
  float minX, minZ, maxX, maxZ;
  float y = 0;
  // Height is ignored, so a caller that cares about y has to check it separately. The tolerance
  // widens all four sides, which allows for edges moved onto the cell grid.
  bool Contains(Vector3 p, float tol) const {
    return p.x >= minX - tol && p.x <= maxX + tol && p.z >= minZ - tol && p.z <= maxZ + tol;
  }
};

// Leaves y out, so the rounding up of mesh heights does not count as a position error.
float HorizontalDistance(Vector3 a, Vector3 b) { return std::hypot(a.x - b.x, a.z - b.z); }

// Starting at index 1 makes an empty list or a single corner give 0, with no unsigned subtraction
// from the size.
float Length(const std::vector<Vector3>& corners) {
  float total = 0;
  for (std::size_t i = 1; i < corners.size(); ++i) total += glm::length(corners[i] - corners[i - 1]);
  return total;
}

// Turns corners into text for failure messages. It is streamed into the assertions, and gtest
// evaluates that part only when a check fails.
std::string Describe(const std::vector<Vector3>& corners) {
  std::string out;
  for (Vector3 c : corners) out += "(" + std::to_string(c.x) + ", " + std::to_string(c.y) + ", " + std::to_string(c.z) + ") ";
  return out;
}

// Queries go through static NavMesh functions and carry no builder, so they answer from whichever
// mesh is current. A test therefore adds its surfaces first, then makes a builder, then queries; a
// surface added later counts only after another Build().
class NavMeshTest : public EngineTest {
 protected:
  NavMeshSurface* Surface(const std::string& name, std::vector<Vector3> outline, int area = 0,
                          GameObject* parent = nullptr) {
    // The outline and area are filled in after the component already exists, so the surface has to
    // be complete before a builder is made or rebuilt.
    GameObject* go = Make(name, parent);
    auto* s = go->AddComponent<NavMeshSurface>();
    s->outline = std::move(outline);
    s->area = area;
    return s;
  }
  NavMeshSurface* Road(const std::string& name, Rect r, int area = 0) {
    // The corners go round the rectangle in order, from (minX, minZ) along X, then along Z and
    // back. Swapping two of them would make the outline cross itself.
    return Surface(name, {{r.minX, r.y, r.minZ}, {r.maxX, r.y, r.minZ}, {r.maxX, r.y, r.maxZ}, {r.minX, r.y, r.maxZ}},
                   area);
  }
  /// A builder whose settings are in place before its Awake builds the mesh.
  NavMeshBuilder* Builder(NavMeshBuildSettings settings = {}, const std::string& name = "Navigation") {
    // The object has to start inactive: on an active one AddComponent runs Awake at once, and the
    // mesh would be built with default settings before the next line could change them.
    GameObject* go = MakeInactive(name);
    auto* b = go->AddComponent<NavMeshBuilder>();
    b->settings = settings;
    // Activation runs Awake and so the build; the mesh, or the failure, is in place when this
    // returns.
    go->SetActive(true);
    return b;
  }
  static NavMeshHit Sample(Vector3 p, float radius, int mask = engine::kAllAreas) {
    NavMeshHit hit;
    // The return value replaces whatever the query wrote into hit.hit. Tests that check the
    // written flag itself call SamplePosition directly.
    hit.hit = NavMesh::SamplePosition(p, hit, radius, mask);
    return hit;
  }
  static NavMeshPath Path(Vector3 from, Vector3 to, int mask = engine::kAllAreas, bool* found = nullptr) {
    NavMeshPath path;
    // Each call starts from a fresh path, so this helper cannot show whether old corners are
    // cleared. The result may be dropped by leaving found null.
    bool ok = NavMesh::CalculatePath(from, to, mask, path);
    if (found) *found = ok;
    return path;
  }
};

// Two rectangles meeting in an L: along +X, then turning to +Z.
constexpr Rect kLegX{0, -6, 100, 6};
// Overlaps the first leg for x from 94 to 100 and z from -6 to 6 at the same height, which joins
// the two into one walkable area.
constexpr Rect kLegZ{94, -6, 106, 100};
const Vector3 kLStart{5, 0, 0};
const Vector3 kLEnd{100, 0, 95};
// Where the first leg's edge z = 6 meets the second leg's edge x = 94. The shortest way from start
// to end bends round this point.
const Vector3 kInnerCorner{94, 0, 6};

// Paths ------------------------------------------------------------------------------------------

class NavMeshTileSizeTest : public NavMeshTest, public ::testing::WithParamInterface<int> {};

// Runs once for each tile size. The expected path is the same each time, because cutting the mesh
// into tiles must not change the route or leave gaps at the seams.
TEST_P(NavMeshTileSizeTest, LShapedRoadPathCutsTheInnerCornerOfTheBend) {
  Road("LegX", kLegX);
  Road("LegZ", kLegZ);
  NavMeshBuildSettings settings;
  settings.tileSize = GetParam();
  ASSERT_TRUE(Builder(settings)->polygonCount() > 0);

  bool found = false;
  NavMeshPath path = Path(kLStart, kLEnd, engine::kAllAreas, &found);
  ASSERT_TRUE(found);
  EXPECT_EQ(path.status, NavMeshPath::Status::PathComplete);
  // Start, at least one bend and end. This also guarantees that the loop below, which skips the
  // first and last corners, has something to measure.
  ASSERT_GE(path.corners.size(), 3u) << Describe(path.corners);
  EXPECT_LT(HorizontalDistance(path.corners.front(), kLStart), 0.1f) << Describe(path.corners);
  EXPECT_LT(HorizontalDistance(path.corners.back(), kLEnd), 0.1f) << Describe(path.corners);

  float nearestToBend = 1e9f;
  for (std::size_t i = 1; i + 1 < path.corners.size(); ++i)
    nearestToBend = std::min(nearestToBend, HorizontalDistance(path.corners[i], kInnerCorner));
  // The mesh corner can be off by up to a cell in both x and z, which is about 1.41 cells on the
  // diagonal, hence 1.5.
  EXPECT_LT(nearestToBend, 1.5f * kCell) << Describe(path.corners);
  for (Vector3 c : path.corners) {
    EXPECT_TRUE(kLegX.Contains(c, kCell) || kLegZ.Contains(c, kCell)) << Describe(path.corners);
    EXPECT_NEAR(c.y, 0, kHeight);
  }

  // The taut line through the inner corner is the shortest way; the centre line is longer.
  const float centreLine = (kLegZ.minX + kLegZ.maxX) / 2 - kLStart.x + kLEnd.z;
  // Each half is the root of 89² + 6², about 89.2, so the taut line is about 178.4 m. The centre
  // line is 100 - 5 + 95 = 190 m, and 8% of that is 15.2 m, so the taut length fits within the
  // looser bound while still being shorter.
  const float taut = glm::length(kInnerCorner - kLStart) + glm::length(kLEnd - kInnerCorner);
  const float length = Length(path.corners);
  EXPECT_NEAR(length, taut, 2.0f) << Describe(path.corners);
  EXPECT_NEAR(length, centreLine, 0.08f * centreLine);
  EXPECT_LT(length, centreLine);
}

// 0 is one tile over everything; the others split the 106 m square into several tiles, so the
// path crosses tile seams.
INSTANTIATE_TEST_SUITE_P(TileSizes, NavMeshTileSizeTest, ::testing::Values(0, 16, 40, 128));

// With both ends in one convex polygon there is nothing to bend round, so the path holds just the
// two end points and no extra corner on the way.
TEST_F(NavMeshTest, PathWithinOnePolygonIsTheStraightLine) {
  Road("LegX", kLegX);
  Builder();
  bool found = false;
  NavMeshPath path = Path({10, 0, -2}, {30, 0, 3}, engine::kAllAreas, &found);
  ASSERT_TRUE(found);
  EXPECT_EQ(path.status, NavMeshPath::Status::PathComplete);
  ASSERT_EQ(path.corners.size(), 2u) << Describe(path.corners);
  EXPECT_LT(HorizontalDistance(path.corners[0], {10, 0, -2}), 0.1f);
  EXPECT_LT(HorizontalDistance(path.corners[1], {30, 0, 3}), 0.1f);
}

// Detour answers an unreachable end with the way to the reachable point nearest to it.
TEST_F(NavMeshTest, UnreachableIslandGivesPartialPathToTheNearestReachablePoint) {
  Road("Mainland", kLegX);
  Road("Island", {150, -20, 190, 20});
  Builder();
  // Without this check, an island missing from the mesh could be mistaken for one that is merely
  // not connected. The gap between the two runs from x = 100 to x = 150.
  ASSERT_TRUE(Sample({170, 0, 0}, 1).hit) << "the island is on the mesh";

  bool found = false;
  NavMeshPath path = Path(kLStart, {170, 0, 0}, engine::kAllAreas, &found);
  // A partial path still counts as found; only the status tells it apart from one that reaches the
  // end.
  EXPECT_TRUE(found);
  EXPECT_EQ(path.status, NavMeshPath::Status::PathPartial);
  ASSERT_FALSE(path.corners.empty());
  EXPECT_LT(HorizontalDistance(path.corners.front(), kLStart), 0.1f);
  const Vector3 last = path.corners.back();
  EXPECT_TRUE(kLegX.Contains(last, kCell)) << Describe(path.corners);
  // The mainland ends at x = 100, so the last corner must lie beyond x = 98. Stopping at the start
  // or halfway would fail here.
  EXPECT_GT(last.x, kLegX.maxX - 2 * kCell) << "ends at the mainland's edge facing the island";
}

TEST_F(NavMeshTest, EndsOffTheMeshGiveNoPath) {
  Road("LegX", kLegX);
  Builder();
  struct Case {
    const char* what;
    Vector3 start, end;
  };
  // Each case puts one end out of reach and keeps the other on the road, so neither a good start
  // nor a good end is enough alone. The side case lies 10 m beyond the edge at z = 6.
  const Case cases[] = {
      {"end far away", kLStart, {300, 0, 300}},
      {"start far away", {-300, 0, 0}, {50, 0, 0}},
      {"end beside the road beyond the snap distance", kLStart, {50, 0, 6 + 10}},
      {"end high above the road", kLStart, {50, 40, 0}},
  };
  for (const Case& c : cases) {
    NavMeshPath path = Path(kLStart, {50, 0, 0});  // corners left over from an earlier query
    ASSERT_FALSE(path.corners.empty());
    // Called directly, not through the helper, so that the same path object with its old corners
    // is passed in. A failed query has to empty it and mark it invalid, or a caller could follow
    // the earlier route.
    bool found = NavMesh::CalculatePath(c.start, c.end, engine::kAllAreas, path);
    EXPECT_FALSE(found) << c.what;
    EXPECT_TRUE(path.corners.empty()) << c.what;
    EXPECT_EQ(path.status, NavMeshPath::Status::PathInvalid) << c.what;
  }

  // A few metres off the edge, or above the road, still snaps onto it.
  bool found = false;
  // The start is 3 m above the road and the end 3 m beside it. Together with the 10 m case above,
  // this places the sideways snap limit between 3 and 10 m.
  NavMeshPath path = Path(kLStart + Vector3(0, 3, 0), {50, 0, 6 + 3}, engine::kAllAreas, &found);
  ASSERT_TRUE(found);
  EXPECT_EQ(path.status, NavMeshPath::Status::PathComplete);
  EXPECT_NEAR(path.corners.front().y, 0, kHeight);
  // The path ends at the snapped point on the edge, near z = 6, and not at the requested z = 9.
  EXPECT_NEAR(path.corners.back().z, 6, kCell);
}

TEST_F(NavMeshTest, AreaMaskLimitsWhichPolygonsQueriesUse) {
  Road("Road", kLegX, 0);
  // Touches the road along x = 100, so a path can cross from one to the other when the mask allows
  // both areas.
  Road("Yard", {100, -30, 160, 30}, 2);
  Builder();
  const Vector3 inYard{130, 0, 0};
  // A mask has one bit for each area number: area 0 is bit 0, and area 2 is bit 2, value 4.
  constexpr int kRoad = 1 << 0, kYard = 1 << 2;

  EXPECT_NEAR(Sample(inYard, 100).distance, 0, kHeight);
  EXPECT_NEAR(Sample(inYard, 100, kYard).distance, 0, kHeight);
  // With the yard masked out, the nearest road point to x = 130 is its end at x = 100, 30 m away
  // and well within the radius.
  NavMeshHit roadOnly = Sample(inYard, 100, kRoad);
  ASSERT_TRUE(roadOnly.hit);
  EXPECT_NEAR(roadOnly.position.x, 100, kCell);
  // An empty mask admits no area, so even a point lying on the mesh finds nothing.
  EXPECT_FALSE(Sample(inYard, 100, 0).hit);

  bool found = false;
  EXPECT_EQ(Path(kLStart, inYard, engine::kAllAreas, &found).status, NavMeshPath::Status::PathComplete);
  EXPECT_TRUE(found);
  EXPECT_EQ(Path(kLStart, inYard, kRoad | kYard, &found).status, NavMeshPath::Status::PathComplete);
  // The yard's middle is 30 m from the road, too far to snap, so the query fails outright. It does
  // not turn into a partial path as it does for the island, whose end is on an allowed polygon.
  Path(kLStart, inYard, kRoad, &found);
  EXPECT_FALSE(found) << "the end lies only on excluded polygons";
  Path(kLStart, inYard, kYard, &found);
  EXPECT_FALSE(found) << "the start lies only on excluded polygons";
}

// Sampling -----------------------------------------------------------------------------------

TEST_F(NavMeshTest, SamplePositionFindsTheNearestPointWithinTheRadiusOnly) {
  // The long edges lie at z = -6 and z = 6, so a source beside the road at z = 56 is 56 - 6 = 50 m
  // away.
  Road("Road", {-100, -6, 100, 6});
  Builder();
  struct Case {
    const char* what;
    Vector3 source;
    float radius;
    bool hit;
    Vector3 position;  // when hit
    float distance;
  };
  // From z = 36 the edge is 30 m away, so a radius of 28 misses and 32 hits, with 2 m to spare
  // either way for the cell grid. In the corner case the road's end is 70 m off in both x and z:
  // inside a box reaching 80 m each way, yet about 99 m in a straight line.
  const Case cases[] = {
      {"on the road", {0, 0, 0}, 1, true, {0, 0, 0}, 0},
      {"above the road", {10, 3, 2}, 5, true, {10, 0, 2}, 3},
      {"50 m off the road", {0, 0, 56}, 100, true, {0, 0, 6}, 50},
      {"150 m off the road", {0, 0, 156}, 100, false, {}, 0},
      {"just beyond the radius", {0, 0, 36}, 28, false, {}, 0},
      {"just within the radius", {0, 0, 36}, 32, true, {0, 0, 6}, 30},
      // Inside the search box but beyond the radius: the road's end corner is 99 m away.
      {"in the box corner", {170, 0, 76}, 80, false, {}, 0},
      {"same point, larger radius", {170, 0, 76}, 100, true, {100, 0, 6}, 99},
  };
  for (const Case& c : cases) {
    NavMeshHit hit;
    // Preset to the opposite of the expected answer, so the check below passes only if the query
    // writes the flag on a miss as well as on a hit.
    hit.hit = !c.hit;
    bool found = NavMesh::SamplePosition(c.source, hit, c.radius);
    EXPECT_EQ(found, c.hit) << c.what;
    EXPECT_EQ(hit.hit, c.hit) << c.what;
    // The position and distance are only compared for hits; the table holds placeholders for the
    // misses.
    if (!found || !c.hit) continue;
    EXPECT_LT(HorizontalDistance(hit.position, c.position), 1.5f * kCell) << c.what;
    // The lowest surface of the mesh keeps its height exactly; only those above it round up.
    EXPECT_NEAR(hit.position.y, c.position.y, 0.05f) << c.what;
    EXPECT_NEAR(hit.distance, c.distance, 1.5f * kCell) << c.what;
    // The distance is the full 3D one from the source to the returned point, height included, so
    // it must agree with the position far more closely than the grid allows for.
    EXPECT_NEAR(hit.distance, glm::length(hit.position - c.source), 1e-3f) << c.what;
    EXPECT_LE(hit.distance, c.radius) << c.what;
  }
}

TEST_F(NavMeshTest, AgentRadiusKeepsTheMeshAwayFromTheEdges) {
  Road("Road", {-100, -6, 100, 6});
  NavMeshBuildSettings settings;
  settings.agentRadius = 2;
  Builder(settings);
  // Sampled from beside the middle of the road, far from its ends, so the nearest point is on the
  // long edge. That edge moves in from z = 6 to z = 4.
  NavMeshHit hit = Sample({0, 0, 50}, 100);
  ASSERT_TRUE(hit.hit);
  EXPECT_NEAR(hit.position.z, 6 - 2, kCell);
}

// Building -----------------------------------------------------------------------------------

TEST_F(NavMeshTest, SurfacesFollowTheTransformsOfTheirObjects) {
  struct Case {
    const char* what;
    Vector3 parentPosition;
    Vector3 parentEuler;
    Vector3 childPosition;
    float childScale;
    Vector3 worldA, worldB;  // where local (-15, 0, 0) and (15, 0, 0) of the surface end up
  };
  // The tilt turns local (15, 0, 0) about Z by 5 degrees to (15 cos 5, 15 sin 5), about 14.94
  // across and 1.31 up. With the parent at y = 5 that end is at about 6.31, the other at about
  // 3.69.
  const float c5 = std::cos(5 * engine::kDeg2Rad), s5 = std::sin(5 * engine::kDeg2Rad);
  // In the offset case the child's 20 m along X becomes -20 m along Z, putting its centre at z =
  // -320; the two points are then 15 m either side, at -305 and -335. With scale 2 they are 30 m
  // either side of z = 60.
  const Case cases[] = {
      {"translated parent", {500, 10, -300}, {0, 0, 0}, {0, 0, 0}, 1, {485, 10, -300}, {515, 10, -300}},
      // Heading 90 turns local +X towards world -Z.
      {"turned parent, offset child", {500, 10, -300}, {0, 90, 0}, {20, 0, 0}, 1, {500, 10, -305}, {500, 10, -335}},
      {"turned parent, scaled child", {-40, 0, 60}, {0, 90, 0}, {0, 0, 0}, 2, {-40, 0, 90}, {-40, 0, 30}},
      {"tilted parent", {0, 5, 0}, {0, 0, 5}, {0, 0, 0}, 1, {-15 * c5, 5 - 15 * s5, 0}, {15 * c5, 5 + 15 * s5, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's surfaces and builder at once. An ordinary Destroy waits for the
    // end of the frame, and the old surfaces would still be there for the next build.
    for (GameObject* root : engine.Roots()) engine.DestroyImmediate(root);
    GameObject* parent = Make("Parent");
    parent->transform().SetLocalPosition(c.parentPosition);
    parent->transform().SetLocalEulerAngles(c.parentEuler);
    NavMeshSurface* s = Surface("Road", {{-20, 0, -3}, {20, 0, -3}, {20, 0, 3}, {-20, 0, 3}}, 0, parent);
    s->transform().SetLocalPosition(c.childPosition);
    s->transform().SetLocalScale(Vector3(c.childScale));
    // The builder comes last, because the surface gets its position and scale only after it is
    // created and the build must see the final transforms.
    ASSERT_GT(Builder()->polygonCount(), 0);

    for (Vector3 p : {c.worldA, c.worldB}) {
      NavMeshHit hit = Sample(p, 2);
      ASSERT_TRUE(hit.hit);
      // The points are 5 local metres from the ends of the outline and 3 from its sides, so edge
      // rounding does not matter and the tolerance can be tighter than a cell.
      EXPECT_LT(HorizontalDistance(hit.position, p), 0.5f);
      EXPECT_NEAR(hit.position.y, p.y, kHeight);
    }
    // Catches a build that uses local corners as world positions. Even in the tilted case, whose
    // surface stays near the origin, the mesh is over 6 m from this point.
    EXPECT_FALSE(Sample({15, 0, 0}, 2).hit) << "the untransformed outline is not on the mesh";
    bool found = false;
    NavMeshPath path = Path(c.worldA, c.worldB, engine::kAllAreas, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(path.status, NavMeshPath::Status::PathComplete);
    EXPECT_NEAR(Length(path.corners), glm::length(c.worldB - c.worldA), 0.5f);
  }
}

TEST_F(NavMeshTest, BuildingAgainUsesTheSurfacesLoadedNow) {
  Road("LegX", kLegX);
  NavMeshBuilder* builder = Builder();
  const int firstCount = builder->polygonCount();
  ASSERT_GT(firstCount, 0);
  // Starts as true so that the check below proves the query reported failure.
  bool found = true;
  Path(kLStart, kLEnd, engine::kAllAreas, &found);
  EXPECT_FALSE(found) << "the second leg is not there yet";

  // The same surfaces give the same mesh.
  ASSERT_TRUE(builder->Build());
  EXPECT_EQ(builder->polygonCount(), firstCount);

  // Adding a surface does not change the mesh by itself; the second leg becomes walkable only
  // through the Build() that follows.
  Road("LegZ", kLegZ);
  LogMark log;
  ASSERT_TRUE(builder->Build());
  EXPECT_TRUE(log.Has("polygons"));
  EXPECT_TRUE(NavMesh::available());
  EXPECT_GT(builder->polygonCount(), firstCount);
  EXPECT_EQ(Path(kLStart, kLEnd, engine::kAllAreas, &found).status, NavMeshPath::Status::PathComplete);
  EXPECT_TRUE(found);
}

TEST_F(NavMeshTest, AwakeBuildsTheMeshAndLogsWhatItBuilt) {
  Road("LegX", kLegX);
  LogMark log;
  // Made active on purpose, unlike in the Builder helper, so that AddComponent alone triggers the
  // build with default settings.
  GameObject* go = Make("Navigation");
  auto* builder = go->AddComponent<NavMeshBuilder>();
  EXPECT_TRUE(NavMesh::available());
  EXPECT_GT(builder->polygonCount(), 0);
  EXPECT_GT(builder->buildMilliseconds(), 0);
  EXPECT_TRUE(log.Has(std::to_string(builder->polygonCount()) + " polygons")) << log.Text();
  EXPECT_TRUE(log.Has(" ms")) << log.Text();
  EXPECT_EQ(log.Errors(), 0u) << log.Text();
}

TEST_F(NavMeshTest, WithoutSurfacesTheBuildFailsWithAnErrorAndQueriesFindNothing) {
  // The current mesh is shared by the whole process, so one surviving from an earlier test would
  // show up here.
  EXPECT_FALSE(NavMesh::available()) << "no mesh is left over from another engine";
  LogMark log;
  NavMeshBuilder* builder = Builder();
  // Counted before the explicit Build() below, so this is the single error from the build in
  // Awake.
  EXPECT_EQ(log.Errors(), 1u) << log.Text();
  EXPECT_TRUE(log.Has("not built")) << log.Text();
  EXPECT_FALSE(builder->Build());
  EXPECT_EQ(builder->polygonCount(), 0);
  EXPECT_FALSE(NavMesh::available());

  NavMeshHit hit;
  // The hit and the path are filled with values of an earlier success, to show that queries
  // without a mesh reset them and do not just return false.
  hit.hit = true;
  EXPECT_FALSE(NavMesh::SamplePosition({0, 0, 0}, hit, 100));
  EXPECT_FALSE(hit.hit);
  NavMeshPath path;
  path.corners = {{1, 2, 3}};
  path.status = NavMeshPath::Status::PathComplete;
  EXPECT_FALSE(NavMesh::CalculatePath({0, 0, 0}, {10, 0, 0}, engine::kAllAreas, path));
  EXPECT_TRUE(path.corners.empty());
  EXPECT_EQ(path.status, NavMeshPath::Status::PathInvalid);
}

TEST_F(NavMeshTest, DisabledInactiveAndDegenerateSurfacesAreLeftOut) {
  // The strips lie 100 m apart in z, so a sample with a 1 m radius can only be answered by the
  // strip it is aimed at.
  Road("Kept", {0, -6, 100, 6});
  Road("Disabled", {0, 100, 100, 112})->SetEnabled(false);
  Road("Inactive", {0, 200, 100, 212})->gameObject().SetActive(false);
  Surface("TwoCorners", {{0, 0, 300}, {100, 0, 312}});
  Road("BadArea", {0, 400, 100, 412}, 99);
  LogMark log;
  // One usable surface is enough for the build to succeed; the faulty ones are named in the log
  // and do not stop it.
  ASSERT_GT(Builder()->polygonCount(), 0);
  EXPECT_TRUE(log.Has("TwoCorners")) << log.Text();
  EXPECT_TRUE(log.Has("BadArea")) << log.Text();

  EXPECT_TRUE(Sample({50, 0, 0}, 1).hit);
  EXPECT_FALSE(Sample({50, 0, 106}, 1).hit) << "disabled";
  EXPECT_FALSE(Sample({50, 0, 206}, 1).hit) << "inactive";
  EXPECT_FALSE(Sample({50, 0, 306}, 1).hit) << "two corners";
  // The mask admits area 0 only, so a hit shows that the strip given area 99 was kept and stored
  // as area 0.
  EXPECT_TRUE(Sample({50, 0, 406}, 1, 1 << 0).hit) << "an out-of-range area falls back to area 0";
}

TEST_F(NavMeshTest, FailedRebuildDropsTheOldMesh) {
  NavMeshSurface* road = Road("Road", kLegX);
  NavMeshBuilder* builder = Builder();
  ASSERT_TRUE(NavMesh::available());
  // The road is the only surface, so disabling it leaves the rebuild with nothing to build from.
  road->SetEnabled(false);
  LogMark log;
  EXPECT_FALSE(builder->Build());
  EXPECT_EQ(log.Errors(), 1u);
  // Queries must not go on answering from a mesh whose surfaces are no longer in use.
  EXPECT_FALSE(NavMesh::available());
  EXPECT_FALSE(Sample(kLStart, 10).hit);
}

TEST_F(NavMeshTest, InvalidSettingsFailTheBuild) {
  Road("Road", kLegX);
  struct Case {
    const char* what;
    void (*apply)(NavMeshBuildSettings&);
  };
  // Each entry spoils one field of otherwise default settings, so the failure can only come from
  // that value. NaN needs its own case because every ordered comparison with it is false, so a
  // test such as "less than or equal to 0" lets it through.
  const Case cases[] = {
      {"zero cell size", [](NavMeshBuildSettings& s) { s.cellSize = 0; }},
      {"negative cell height", [](NavMeshBuildSettings& s) { s.cellHeight = -0.2f; }},
      {"zero agent height", [](NavMeshBuildSettings& s) { s.agentHeight = 0; }},
      {"negative agent radius", [](NavMeshBuildSettings& s) { s.agentRadius = -1; }},
      {"not a number", [](NavMeshBuildSettings& s) { s.cellSize = std::nanf(""); }},
  };
  for (const Case& c : cases) {
    NavMeshBuildSettings settings;
    c.apply(settings);
    LogMark log;
    NavMeshBuilder* builder = Builder(settings, c.what);
    EXPECT_EQ(builder->polygonCount(), 0) << c.what;
    EXPECT_TRUE(log.Has("invalid settings")) << c.what << ": " << log.Text();
    EXPECT_FALSE(NavMesh::available()) << c.what;
  }
}

TEST_F(NavMeshTest, SceneDocumentSetsSurfacesAndSettingsAndBuildsOnLoad) {
  // The document names its components by type as text, so the types have to be registered before
  // the scene is built.
  engine::RegisterNavigationTypes();
  // The builder comes first: every object of the document exists before it wakes.
  const auto doc = nlohmann::json::parse(R"({
    "objects": [
      { "name": "Navigation", "components": [ { "type": "NavMeshBuilder", "fields": {
          "settings": { "cellSize": 0.5, "cellHeight": 0.1, "agentHeight": 2.5, "agentRadius": 0,
                        "agentMaxClimb": 0.4, "agentMaxSlope": 40, "tileSize": 64 } } } ] },
      { "name": "Yard", "position": [1000, 2, 0], "components": [ { "type": "NavMeshSurface", "fields": {
          "outline": [[-30, 0, -30], [30, 0, -30], [30, 0, 30], [-30, 0, 30]], "area": 3 } } ] }
    ]
  })");
  LogMark log;
  engine.scenes().Build(doc, engine::SceneId{0}, nullptr, "navigation-test");
  EXPECT_EQ(log.Errors(), 0u) << log.Text();

  auto* builder = engine.FindObjectOfType<NavMeshBuilder>();
  ASSERT_NE(builder, nullptr);
  const NavMeshBuildSettings& s = builder->settings;
  EXPECT_FLOAT_EQ(s.cellSize, 0.5f);
  EXPECT_FLOAT_EQ(s.cellHeight, 0.1f);
  EXPECT_FLOAT_EQ(s.agentHeight, 2.5f);
  EXPECT_FLOAT_EQ(s.agentRadius, 0);
  EXPECT_FLOAT_EQ(s.agentMaxClimb, 0.4f);
  EXPECT_FLOAT_EQ(s.agentMaxSlope, 40);
  EXPECT_EQ(s.tileSize, 64);
  auto* yard = engine.FindObjectOfType<NavMeshSurface>();
  ASSERT_NE(yard, nullptr);
  EXPECT_EQ(yard->outline.size(), 4u);
  EXPECT_EQ(yard->area, 3);

  ASSERT_TRUE(NavMesh::available());
  // This point is 0.2 m inside both edges of the yard's corner at (1030, 30). The search radius is
  // only 0.5 m and the mask is the bit for area 3, so position, cell size and area all have to
  // come from the document.
  NavMeshHit hit = Sample({1000 + 29.8f, 2, 29.8f}, 0.5f, 1 << 3);
  EXPECT_TRUE(hit.hit) << "half-metre cells keep the yard's corner";
  EXPECT_FALSE(Sample({1000, 2, 0}, 1, 1 << 0).hit) << "the yard is area 3";
}

// The current mesh ---------------------------------------------------------------------------

TEST_F(NavMeshTest, LastBuiltMeshAnswersUntilItsBuilderIsDestroyed) {
  Road("Road", {-100, -6, 100, 6});
  NavMeshBuildSettings narrow;
  narrow.agentRadius = 2;
  // The edge position tells which mesh answers: about 6 for the wide one, and about 4 for the one
  // eroded by 2 m.
  auto edge = [] { return Sample({0, 0, 50}, 100).position.z; };

  NavMeshBuilder* wide = Builder({}, "Wide");
  EXPECT_NEAR(edge(), 6, kCell);
  NavMeshBuilder* eroded = Builder(narrow, "Eroded");
  EXPECT_NEAR(edge(), 4, kCell) << "the later build answers";
  // What counts is the latest build, not the latest builder created, so building the older one
  // again takes over from the eroded mesh.
  ASSERT_TRUE(wide->Build());
  EXPECT_NEAR(edge(), 6, kCell) << "rebuilding makes it current again";

  engine::Destroy(eroded);
  // Destroy only takes effect at the end of a frame, so one has to run before the result can be
  // checked.
  Frames(1);
  EXPECT_TRUE(NavMesh::available()) << "destroying a builder that is not current keeps the mesh";
  EXPECT_NEAR(edge(), 6, kCell);

  // Destroys the whole object here, where the eroded builder lost only its component; both ways
  // have to reach the builder's clean-up.
  engine::Destroy(&wide->gameObject());
  Frames(1);
  EXPECT_FALSE(NavMesh::available());
  EXPECT_FALSE(Sample({0, 0, 0}, 100).hit);
  bool found = true;
  Path({-50, 0, 0}, {50, 0, 0}, engine::kAllAreas, &found);
  EXPECT_FALSE(found);
}

TEST_F(NavMeshTest, DestroyingTheCurrentBuilderClearsTheMesh) {
  Road("Road", kLegX);
  NavMeshBuilder* builder = Builder();
  ASSERT_TRUE(NavMesh::available());
  engine::Destroy(builder);
  // Until the frame ends the builder still exists and its mesh stays usable, so queries later in
  // the same frame keep working.
  EXPECT_TRUE(NavMesh::available()) << "destroys take effect at the end of the frame";
  Frames(1);
  EXPECT_FALSE(NavMesh::available());
}

}  // namespace
}  // namespace coretest
