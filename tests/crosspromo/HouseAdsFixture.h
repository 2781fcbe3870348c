#pragma once
// Launches the app as a player's launch does, with the house-advert feed servers pointed at a
// local HTTPS server of the test (loopback, free port, certificate made for the test). The
// server answers the feed and the pictures from what the test sets, counts the requests per
// path, and can answer the feed slowly, with an error status or with a huge body.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/App.h"
#include "crosspromo/IAS_Manager.h"
#include "engine/Application.h"
#include "engine/Log.h"
#include "engine/net/WebRequest.h"
#include "engine/persist/TempDirectory.h"
#include "sdk/analytics/AnalyticsService.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TestPictures.h"

namespace housetest {

/// A picture of `size` x `size` pixels; sizes tell the adverts' pictures apart.
inline std::vector<std::uint8_t> Picture(int size) {
  return testsupport::EncodePng(size, size, testsupport::PatternPixels(size, size));
}

class HouseAdsFixture : public ::testing::Test {
 protected:
  enum class FeedMode { Normal, Slow, Status500, Huge };

  HouseAdsFixture() {
    server_.Get("/ad/(\\d+)\\.json", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      ++requests_["/ad/" + std::string(req.matches[1]) + ".json"];
      switch (feedMode_) {
        case FeedMode::Normal:
          res.set_content(feed_, "application/json");
          return;
        case FeedMode::Slow:
          // Bounded, and woken at once when the test ends.
          wake_.wait_for(lock, std::chrono::seconds(5), [this] { return stopping_; });
          res.set_content(feed_, "application/json");
          return;
        case FeedMode::Status500:
          res.status = 500;
          res.set_content("There was an error", "text/plain");
          return;
        case FeedMode::Huge:
          res.set_content(std::string(2 * 1024 * 1024, ' ') + feed_, "application/json");
          return;
      }
    });
    server_.Get("/uploads/adverts/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      const std::string name = req.matches[1];
      ++requests_["/uploads/adverts/" + name];
      const auto it = pictures_.find(name);
      if (it == pictures_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(std::string(it->second.begin(), it->second.end()), "image/png");
    });
    for (int i = 0; i < 4; ++i) SetPicture(std::string(1, static_cast<char>('a' + i)) + ".png", Picture(2 + i));
    SetPicture("solo.png", Picture(9));
    SetFeed(StandardFeed());
  }

  ~HouseAdsFixture() override {
    app_.reset();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    server_.Stop();
    std::string error;
    engine::WebRequests::SetExtraCaFile({}, error);
    engine::Application::SetInternetReachability(engine::NetworkReachability::ViaLocalArea);
  }

  /// One feed entry; the picture address is on the test server.
  std::string Entry(const std::string& slotId, const std::string& package, const std::string& picture,
                    std::int64_t updateTime = 1, bool active = true) const {
    return fmt::format(R"({{"slotid":"{}","updatetime":{},"active":{},"adurl":"market://details?id={}&referrer=house",)"
                       R"("imgurl":"{}"}})",
                       slotId, updateTime, active ? "true" : "false", package,
                       server_.Url("/uploads/adverts/" + picture));
  }
  /// Slot 1: four different games a to d; slot 2: one game.
  std::string StandardFeed(std::int64_t updateOfA = 1) const {
    return "{\"slots\":[" + Entry("1a", "com.studio.alpha", "a.png", updateOfA) + "," +
           Entry("1b", "com.studio.bravo", "b.png") + "," + Entry("1c", "com.studio.charlie", "c.png") + "," +
           Entry("1d", "com.studio.delta", "d.png") + "," + Entry("2a", "com.studio.solo", "solo.png") + "]}";
  }

  void SetFeed(std::string text) {
    std::lock_guard lock(mutex_);
    feed_ = std::move(text);
  }
  void SetFeedMode(FeedMode mode) {
    std::lock_guard lock(mutex_);
    feedMode_ = mode;
  }
  void SetPicture(const std::string& name, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    pictures_[name] = std::move(bytes);
  }
  int Requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return requests_[path];
  }

  /// Launches (again, on the same data directory: a restart); `prepare` runs before scene 0.
  app::App& Launch(std::function<void()> prepare = {}, bool trustServer = true,
                   const std::function<void(content::ServiceOptions&)>& configure = {}) {
    app_.reset();
    engine::DeviceLog().Clear();
    engine::CrashReportLog().Clear();
    std::string error;
    EXPECT_TRUE(engine::WebRequests::SetExtraCaFile(trustServer ? server_.caFile() : std::filesystem::path(), error))
        << error;
    app::LaunchOptions options;
    options.dataDir = data_.path();
    options.services.houseAdsUrl = server_.Url("");
    options.prepare = std::move(prepare);
    if (configure) configure(options.services);
    app_ = std::make_unique<app::App>(options);
    return *app_;
  }
  /// Quits as a device does (pause and quit callbacks, preferences saved).
  void Quit() { app_.reset(); }

  /// Runs frames until `done` holds; a frame lasts its step of wall-clock time while a download
  /// is in flight, so `maxFrames` bounds the wait.
  bool RunUntil(const std::function<bool()>& done, int maxFrames = 1200) {
    for (int i = 0; i < maxFrames; ++i) {
      if (done()) return true;
      app_->Frame();
    }
    return done();
  }
  void Frames(int n) { app_->RunFrames(n); }
  app::App& app() { return *app_; }

  static tg::IAS_Manager& Manager() { return *tg::IAS_Manager::Instance; }
  static bool SlotOneReady() {
    return tg::IAS_Manager::IsAdReady(0, 1, 0) && tg::IAS_Manager::IsAdReady(0, 1, 1) &&
           tg::IAS_Manager::IsAdReady(0, 1, 2);
  }
  static bool CrashLogged(const std::string& text) { return engine::CrashReportLog().Contains(text); }
  static bool Logged(const std::string& text) { return engine::DeviceLog().Contains(text); }
  /// The analytics sink's records that contain `needle`.
  static std::vector<std::string> Records(const std::string& needle) {
    std::vector<std::string> out;
    auto& sink = dynamic_cast<sdk::LocalAnalyticsService&>(sdk::AnalyticsService::Current());
    for (const std::string& r : sink.records())
      if (r.find(needle) != std::string::npos) out.push_back(r);
    return out;
  }

  /// The advert of slot 1 with that letter in the data in force.
  static const tg::AdData* Advert(char letter, int slot = 1) {
    const tg::AdSlotData* s = tg::FindSlot(Manager().advertData, 0, slot);
    return s ? tg::FindAdvert(*s, static_cast<char16_t>(letter)) : nullptr;
  }
  /// Runs until the feed has been committed and every picture of it is ready.
  bool FirstRunCompletes() {
    return RunUntil([] {
      if (!tg::IAS_Manager::Instance || !SlotOneReady()) return false;
      for (char c : std::string("abcd"))
        if (!Advert(c) || !Advert(c)->isTextureReady) return false;
      return Advert('a', 2) && Advert('a', 2)->isTextureReady;
    });
  }

  const std::filesystem::path& dataDir() const { return data_.path(); }

  testsupport::HttpsTestServer server_;

 private:
  engine::persist::TempDirectory data_{"truckgame-houseads"};
  std::unique_ptr<app::App> app_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::string feed_;
  FeedMode feedMode_ = FeedMode::Normal;
  std::map<std::string, std::vector<std::uint8_t>> pictures_;
  std::map<std::string, int> requests_;
};

}  // namespace housetest
