#pragma once
// The driving level as a player reaches it: the app launched on a fresh data directory with a
// chosen seed (the first-run writer has run in the menu), then scene 2 loaded. Gives the tests
// the level's behaviours by object name and lets them run frames.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/App.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/persist/TempDirectory.h"

namespace testing_support {

class LevelFixture : public ::testing::Test {
 protected:
  void TearDown() override { app_.reset(); }

  /// Launches the app (menu scene) with `seed`; the stores may be changed before the level loads.
  void Launch(std::uint32_t seed = 1) {
    app_.reset();  // one engine at a time
    app::LaunchOptions options;
    options.dataDir = data_.path();
    options.seed = seed;
    app_ = std::make_unique<app::App>(options);
  }
  /// Loads the level and runs `seconds` of frames after its first one.
  void LoadLevel(double seconds = 0) {
    ASSERT_TRUE(app_->LoadScene(2));
    RunSeconds(seconds);
  }
  void LaunchLevel(std::uint32_t seed = 1, double seconds = 0) {
    Launch(seed);
    LoadLevel(seconds);
  }

  void Frames(long n) { app_->RunFrames(n); }
  void RunSeconds(double seconds) { Frames(static_cast<long>(seconds / app_->step() + 0.5)); }

  engine::Engine& eng() { return app_->engine(); }

  /// Behaviour T on the object named `name`.
  template <class T>
  T* On(const std::string& name) {
    engine::GameObject* go = eng().Find(name);
    return go ? go->GetComponent<T>() : nullptr;
  }
  engine::GameObject* Object(const std::string& name) { return eng().Find(name); }

 private:
  engine::persist::TempDirectory data_{"truckgame-level"};
  std::unique_ptr<app::App> app_;
};

}  // namespace testing_support
