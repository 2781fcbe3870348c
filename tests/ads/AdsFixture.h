#pragma once
// Launches the game as a player's launch does (the advert manager is one of the long-lived
// objects of the menu scene) over a simulated network that always fills after one second and
// opens a shown advert 0.2 s later, unless a test configures it otherwise before the launch.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ads/AdMob_Manager.h"
#include "app/App.h"
#include "engine/Log.h"
#include "engine/Worker.h"
#include "engine/persist/TempDirectory.h"
#include "sdk/ads/SimulatedNetwork.h"
#include "sdk/analytics/AnalyticsService.h"

namespace adstest {

inline sdk::ads::NetworkSettings SteadyNetwork() {
  sdk::ads::NetworkSettings s;
  s.initDelay = 0.2;
  s.showDelay = 0.2;
  s.adapters = sdk::ads::NetworkSettings::DefaultAdapters();
  s.defaults.fillRate = 1;
  s.defaults.errorRate = 0;
  s.defaults.loadDelay = 1;
  s.defaults.loadJitter = 0;
  s.defaults.showFailRate = 0;
  return s;
}

class AdsFixture : public ::testing::Test {
 protected:
  void TearDown() override { app_.reset(); }

  /// Launches; `prepare` runs before scene 0 loads (preferences, the network's settings).
  tg::AdMob_Manager& Launch(std::function<void()> prepare = {}, bool gatedWorkers = true) {
    app_.reset();
    engine::DeviceLog().Clear();
    app::LaunchOptions options;
    options.dataDir = data_.path();
    options.services.gatedWorkers = gatedWorkers;
    options.prepare = [prepare] {
      sdk::ads::SimulatedNetwork::Configure(SteadyNetwork());
      if (prepare) prepare();
    };
    app_ = std::make_unique<app::App>(options);
    return *tg::AdMob_Manager::instance;
  }
  app::App& app() { return *app_; }
  tg::AdMob_Manager& manager() { return *tg::AdMob_Manager::instance; }
  void Frames(int n) { app_->RunFrames(n); }
  void Seconds(double s) { app_->RunFrames(static_cast<long>(s / app_->step() + 0.5)); }
  /// Runs frames until the manager has initialised (at most 5 s).
  void UntilInitialised() {
    for (int i = 0; i < 300 && !manager().isAdMobInitialized(); ++i) {
      Frames(1);
      // Answers that run as soon as they are due: let the network's thread finish them, however
      // busy the machine is, before the next frame looks.
      if (engine::Worker::DefaultMode() == engine::Worker::Mode::Free) sdk::ads::SimulatedNetwork::worker().DeliverAll();
    }
    ASSERT_TRUE(manager().isAdMobInitialized());
  }

  static std::vector<std::string> Analytics(const std::string& needle) {
    std::vector<std::string> out;
    if (auto* local = dynamic_cast<sdk::LocalAnalyticsService*>(&sdk::AnalyticsService::Current()))
      for (const std::string& r : local->records())
        if (r.find(needle) != std::string::npos) out.push_back(r);
    return out;
  }
  static bool Logged(const std::string& needle) { return engine::DeviceLog().Contains(needle); }

 private:
  engine::persist::TempDirectory data_{"truckgame-ads"};
  std::unique_ptr<app::App> app_;
};

}  // namespace adstest
