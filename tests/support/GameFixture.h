#pragma once
// Shared set-up for tests of game behaviours: a fresh persistent data directory with an empty
// preference store and the engine of a launch (content/Launch.h), without any scene loaded.
#include <gtest/gtest.h>

#include <memory>

#include "content/Launch.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/persist/Preferences.h"
#include "engine/persist/TempDirectory.h"

namespace testing_support {

class GameFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::DeviceLog().Clear();
    engine_ = content::Launch(data_.path());
  }
  void TearDown() override { engine_.reset(); }

  engine::Engine& eng() { return *engine_; }
  const std::filesystem::path& dataDir() const { return data_.path(); }

  /// Builds the objects of a scene file whose root is named `rootName` (all roots when empty).
  std::vector<engine::GameObject*> BuildFromScene(const std::string& sceneFile, const std::string& rootName = {}) {
    const nlohmann::json* doc = engine_->scenes().Document(sceneFile);
    EXPECT_NE(doc, nullptr) << sceneFile;
    if (!doc) return {};
    nlohmann::json only = {{"objects", nlohmann::json::array()}};
    for (auto& o : (*doc)["objects"])
      if (rootName.empty() || o.value("name", "") == rootName) only["objects"].push_back(o);
    return engine_->scenes().Build(only, engine::SceneId{0}, nullptr, sceneFile);
  }

  /// Simulates quitting and starting again on the same device: a new engine, preferences read
  /// back from disk.
  void Relaunch() {
    engine::Preferences::Save();
    engine_.reset();
    engine_ = content::Launch(data_.path());
  }

 private:
  engine::persist::TempDirectory data_{"truckgame-test"};
  std::unique_ptr<engine::Engine> engine_;
};

}  // namespace testing_support
