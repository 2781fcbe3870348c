// Navigation mesh on a synthetic level of the real level's size: a 2 km x 2 km road grid (ring
// road, crossing roads and a diagonal, 12 m wide, about 20 km in all, laid as 50 m pieces the way a
// level lays them, on gently rolling ground) with eleven 60 m yards beside the roads.
//   BM_Build/<tileSize>   building the mesh (0: one tile over the whole map)
//   BM_RouteQuery/pair/tileSize  what the route line does once a second: SamplePosition with a 100 m
//                         radius around the destination, then CalculatePath to the point found.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Log.h"
#include "engine/navigation/NavMesh.h"

namespace {

using engine::GameObject;
using engine::NavMesh;
using engine::NavMeshBuilder;
using engine::NavMeshSurface;
using engine::Vector3;

constexpr float kRoadWidth = 12;
constexpr float kPiece = 50;
constexpr float kYard = 60;

float Ground(float x, float z) { return 2.0f * std::sin(x / 300.f) * std::cos(z / 260.f); }
Vector3 OnGround(float x, float z) { return {x, Ground(x, z), z}; }

struct Level {
  std::unique_ptr<engine::Engine> engine = std::make_unique<engine::Engine>();
  float roadLength = 0;
  int surfaces = 0;

  void Surface(Vector3 position, engine::Quaternion rotation, std::vector<Vector3> outline) {
    GameObject* go = engine->CreateGameObject("Surface" + std::to_string(surfaces++));
    go->transform().SetPositionAndRotation(position, rotation);
    go->AddComponent<NavMeshSurface>()->outline = std::move(outline);
  }

  /// A straight road cut into pieces, each a flat rectangle from ground point to ground point.
  void Road(float x0, float z0, float x1, float z1) {
    const float length = std::hypot(x1 - x0, z1 - z0);
    const int pieces = std::max(1, static_cast<int>(std::round(length / kPiece)));
    for (int i = 0; i < pieces; ++i) {
      const float t0 = static_cast<float>(i) / static_cast<float>(pieces);
      const float t1 = static_cast<float>(i + 1) / static_cast<float>(pieces);
      const Vector3 a = OnGround(x0 + (x1 - x0) * t0, z0 + (z1 - z0) * t0);
      const Vector3 b = OnGround(x0 + (x1 - x0) * t1, z0 + (z1 - z0) * t1);
      const float half = glm::length(b - a) / 2, w = kRoadWidth / 2;
      // Pieces overlap by a metre so that the seams between them are covered.
      Surface((a + b) * 0.5f, engine::LookRotation(b - a),
              {{-w, 0, -half - 0.5f}, {w, 0, -half - 0.5f}, {w, 0, half + 0.5f}, {-w, 0, half + 0.5f}});
    }
    roadLength += length;
  }

  void Yard(float cx, float cz) {
    const float h = kYard / 2;
    Surface(OnGround(cx, cz), engine::Identity(), {{-h, 0, -h}, {h, 0, -h}, {h, 0, h}, {-h, 0, h}});
  }

  Level() {
    const float lo = 40, hi = 1960;
    Road(lo, lo, hi, lo);
    Road(hi, lo, hi, hi);
    Road(hi, hi, lo, hi);
    Road(lo, hi, lo, lo);
    for (float z : {500.f, 1000.f, 1500.f}) Road(lo, z, hi, z);
    for (float x : {700.f, 1300.f}) Road(x, lo, x, hi);
    Road(lo, lo, hi, hi);
    // Beside the roads, overlapping their edge by a metre.
    const float off = kRoadWidth / 2 + kYard / 2 - 1;
    const float yards[][2] = {{120, lo + off},  {1000, lo + off},  {1880, lo + off}, {hi - off, 250},
                              {hi - off, 1250}, {1600, hi - off},  {400, hi - off},  {lo + off, 1200},
                              {1000, 500 + off}, {700 + off, 1250}, {1300 - off, 760}};
    for (auto& y : yards) Yard(y[0], y[1]);
  }

  NavMeshBuilder* Builder(int tileSize) {
    GameObject* go = engine->CreateGameObject("Navigation");
    go->SetActive(false);
    auto* b = go->AddComponent<NavMeshBuilder>();
    b->settings.tileSize = tileSize;
    go->SetActive(true);  // Awake builds
    return b;
  }
};

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_Build(benchmark::State& state) {
  Level level;
  static const long levelRssKb = PeakRssKb();  // the first level, before any build
  NavMeshBuilder* builder = level.Builder(static_cast<int>(state.range(0)));
  const std::size_t logMark = engine::DeviceLog().Size();
  for (auto _ : state) {
    bool ok = builder->Build();
    benchmark::DoNotOptimize(ok);
    if (!ok) {
      state.SkipWithError("build failed");
      break;
    }
  }
  state.counters["polygons"] = builder->polygonCount();
  state.counters["surfaces"] = level.surfaces;
  state.counters["road_km"] = level.roadLength / 1000;
  // The peak only ever grows: run one tile size per process (--benchmark_filter) for this figure.
  state.counters["build_peak_MB"] = static_cast<double>(PeakRssKb() - levelRssKb) / 1024;
  auto lines = engine::DeviceLog().Since(logMark);
  if (!lines.empty()) std::fprintf(stderr, "tileSize %lld: %s\n", static_cast<long long>(state.range(0)), lines.back().text.c_str());
}
BENCHMARK(BM_Build)->Arg(0)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond);

struct Pair {
  Vector3 truck;        // on a road
  Vector3 destination;  // the job's marker, off the road
};
const Pair kPairs[] = {
    {OnGround(40, 120), OnGround(1990, 1900)},        // corner to opposite corner, marker beyond the ring
    {OnGround(40, 1000), OnGround(2000, 1000)},       // ring west to ring east
    {OnGround(300, 500), OnGround(1700, 1560)},       // along crossings, marker 60 m off the road
    {OnGround(1880, 80), OnGround(400, 1900)},        // yard to yard across the map
    {OnGround(700, 1900), OnGround(1360, 100)},       // north to south on the cross roads
};

void BM_RouteQuery(benchmark::State& state) {
  // One level per tile size; building again before the runs makes its mesh the current one.
  // Never deleted: engines must go in the reverse order of their creation, and at exit would
  // outlive the log they write to.
  static std::map<int, NavMeshBuilder*> builders;
  const int tileSize = static_cast<int>(state.range(1));
  NavMeshBuilder*& builder = builders[tileSize];
  if (!builder) builder = (new Level())->Builder(tileSize);
  if (!builder->Build()) {
    state.SkipWithError("build failed");
    return;
  }
  const Pair& pair = kPairs[static_cast<std::size_t>(state.range(0))];
  engine::NavMeshPath path;
  engine::NavMeshHit hit;
  bool ok = true;
  for (auto _ : state) {
    ok = NavMesh::SamplePosition(pair.destination, hit, 100) &&
         NavMesh::CalculatePath(pair.truck, hit.position, engine::kAllAreas, path);
    benchmark::DoNotOptimize(path.corners.data());
  }
  if (!ok) {
    state.SkipWithError("no route");
    return;
  }
  float length = 0;
  for (std::size_t i = 1; i < path.corners.size(); ++i) length += glm::length(path.corners[i] - path.corners[i - 1]);
  state.counters["corners"] = static_cast<double>(path.corners.size());
  state.counters["length_m"] = length;
  state.counters["straight_m"] = glm::length(hit.position - pair.truck);
  state.counters["complete"] = path.status == engine::NavMeshPath::Status::PathComplete ? 1 : 0;
  state.counters["polygons"] = builder->polygonCount();
}
BENCHMARK(BM_RouteQuery)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {128, 64, 256, 0}})
    ->ArgNames({"pair", "tileSize"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
