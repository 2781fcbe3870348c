// The packaged resource tables and the baked navigation mesh are what the level's editor data
// produces, and the distance tables are road distances that the navigation mesh agrees with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "content/Authoring.h"
#include "engine/Application.h"
#include "engine/navigation/NavMesh.h"
#include "engine/persist/SaveFile.h"
#include "engine/persist/TempDirectory.h"
#include "support/GameFixture.h"

namespace {

using namespace engine;
namespace fs = std::filesystem;

std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LevelData : public testing_support::GameFixture {};

TEST_F(LevelData, PackagedTablesMatchTheEditorData) {
  const fs::path packaged = Application::resourcesPath();
  persist::TempDirectory fresh("truckgame-resources");
  Application::SetResourcesPath(fresh.path());
  std::string error;
  bool written = content::WriteResources(eng(), error);
  Application::SetResourcesPath(packaged);
  ASSERT_TRUE(written) << error;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(fresh.path())) {
    ++files;
    fs::path name = entry.path().filename();
    EXPECT_EQ(Bytes(entry.path()), Bytes(packaged / name))
        << name << " differs from what the level's editor data gives; run `truckgame --write-resources`";
  }
  EXPECT_EQ(files, 11 + 2 + 1);  // distance tables, descriptions and spawn points, the navigation mesh
}

TEST_F(LevelData, DistancesAreRoadDistancesTheRouteLineAgreesWith) {
  // The yards' centres and the level's navigation mesh, baked from the map.
  std::vector<GameObject*> map = BuildFromScene("scenes/Level.json", "Map");
  std::vector<GameObject*> navigation = BuildFromScene("scenes/Level.json", "NavMesh");
  ASSERT_TRUE(NavMesh::available());
  ASSERT_TRUE(navigation[0]->GetComponent<NavMeshBuilder>()->loadedBaked());
  auto centre = [&](int p) {
    Transform* yard = map[0]->transform().Find("Yards/Yard" + std::to_string(p));
    EXPECT_NE(yard, nullptr) << p;
    return yard ? yard->position() : Vector3{};
  };
  for (int from = 1; from <= 11; ++from) {
    std::vector<float> table =
        SaveFileReader::Open("Distances" + std::to_string(from) + ".bytes?savelocation=resources").ReadNextFloatArray();
    ASSERT_EQ(table.size(), 11u);
    for (int to = 1; to <= 11; ++to) {
      if (to == from) continue;
      NavMeshPath path;
      ASSERT_TRUE(NavMesh::CalculatePath(centre(from), centre(to), kAllAreas, path)) << from << " to " << to;
      ASSERT_EQ(path.status, NavMeshPath::Status::PathComplete) << from << " to " << to;
      float length = 0;
      for (std::size_t i = 1; i < path.corners.size(); ++i) length += glm::length(path.corners[i] - path.corners[i - 1]);
      // The route line cuts the corners of the centre lines the table follows.
      float road = table[static_cast<std::size_t>(to - 1)];
      EXPECT_LE(length, road + 1) << from << " to " << to;
      EXPECT_GE(length, road * 0.9f) << from << " to " << to;
    }
  }
}

}  // namespace
