#pragma once
// Launches the app as a player's launch does (the long-lived services included) in a fresh data
// directory, with the SDK stand-ins gated so every answer arrives when the test runs a frame.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/App.h"
#include "engine/Log.h"
#include "engine/persist/TempDirectory.h"
#include "sdk/analytics/AnalyticsService.h"

namespace servicestest {

class ServicesFixture : public ::testing::Test {
 protected:
  void TearDown() override { app_.reset(); }

  /// Launches; `prepare` scripts the stand-ins before scene 0 loads.
  app::App& Launch(content::ServiceOptions services = {}, std::function<void()> prepare = {}) {
    app_.reset();
    engine::DeviceLog().Clear();
    app::LaunchOptions options;
    options.dataDir = data_.path();
    options.services = std::move(services);
    options.prepare = std::move(prepare);
    app_ = std::make_unique<app::App>(options);
    return *app_;
  }
  app::App& app() { return *app_; }
  void Frames(int n) { app_->RunFrames(n); }
  const std::filesystem::path& dataDir() const { return data_.path(); }

  static sdk::LocalAnalyticsService& Sink() {
    return dynamic_cast<sdk::LocalAnalyticsService&>(sdk::AnalyticsService::Current());
  }
  /// The sink's records that contain `needle`, in order.
  static std::vector<std::string> Records(const std::string& needle = "") {
    std::vector<std::string> out;
    for (const std::string& r : Sink().records())
      if (r.find(needle) != std::string::npos) out.push_back(r);
    return out;
  }

 private:
  engine::persist::TempDirectory data_{"truckgame-services"};
  std::unique_ptr<app::App> app_;
};

}  // namespace servicestest
