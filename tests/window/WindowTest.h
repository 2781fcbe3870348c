#pragma once
// Pictures of real windows: runs truckgame in a window with a scenario script and reads the
// screenshot back, and small checks of what a person would see in it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "app/WindowHost.h"

namespace windowtest {

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  bool Load(const std::filesystem::path& file);
  glm::vec3 At(int x, int y) const;
  /// Share of the pixels in [x0, x1) x [y0, y1) that pass `test`.
  template <class F> double Share(int x0, int y0, int x1, int y1, F test) const {
    long hit = 0, all = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x, ++all)
        if (test(At(x, y))) ++hit;
    return all ? static_cast<double>(hit) / static_cast<double>(all) : 0;
  }
};

struct Run {
  int status = -1;
  std::string output;
  Image picture;
  std::filesystem::path screenshot;
};

/// Runs `script` in a 640x360 window and loads its screenshot.
Run RunWindow(const std::string& name, const std::string& script);
/// Where a UI object of a scene file ("UIRoot/BPause" in "Level") lands in a picture of the given
/// size: its position under the root as the scene lays it out, scaled from the root's 1280x720.
glm::vec2 LayoutPoint(const std::string& scene, const std::string& path, int width, int height);

/// An in-process 640x360 window without vsync, keeping its data in `dataDir`.
app::WindowHostOptions SmallWindow(const std::filesystem::path& dataDir);
/// Queues a left click (press and release) at a window pixel.
void PushClick(glm::vec2 pixel);

/// A small window in this process with a fresh data folder of its own (skipped without a display).
class HostTest : public ::testing::Test {
 protected:
  explicit HostTest(std::string name) : name_(std::move(name)) {}
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path data_;
  std::unique_ptr<app::WindowHost> host_;

 private:
  std::string name_;
};

}  // namespace windowtest
