/*
 * Drives the game's window from tests in two ways. RunWindow starts the built game as a separate
 * process and gathers its exit status, output and screenshot, while HostTest opens a window host
 * inside the test process on a data directory of its own. LayoutPoint turns an object's place in a
 * scene file into a window pixel, which PushClick can then click.
 */
#include "WindowTest.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include <SDL.h>
#include <nlohmann/json.hpp>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb_image.h>

namespace windowtest {

// Asking for 4 channels makes every picture RGBA whatever the file holds, which At relies on; `n`
// only receives the file's own count. On failure `rgba` is left untouched.
bool Image::Load(const std::filesystem::path& file) {
  int n = 0;
  unsigned char* data = stbi_load(file.string().c_str(), &width, &height, &n, 4);
  if (!data) return false;
  rgba.assign(data, data + static_cast<std::size_t>(width) * height * 4);
  stbi_image_free(data);
  return true;
}

// The point must lie inside the loaded picture; y counts down from the top row.
glm::vec3 Image::At(int x, int y) const {
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2]};
}

Run RunWindow(const std::string& name, const std::string& script) {
  Run run;
  // A folder of this process's own: test runs side by side on one machine must not share it.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("truckgame-window-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto scriptFile = dir / "script.txt";
  std::ofstream(scriptFile) << script;
  run.screenshot = dir / "shot.png";
  const auto log = dir / "out.txt";
  const std::string command = std::string("\"") + TRUCKGAME_BINARY + "\" --window 640x360 --vsync off --script \"" +
                              scriptFile.string() + "\" --screenshot \"" + run.screenshot.string() + "\" > \"" +
                              log.string() + "\" 2>&1";
  // Blocks until the game exits, so the log and screenshot are read only after it has finished
  // with them.
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(log);
  std::stringstream all;
  all << in.rdbuf();
  run.output = all.str();
  run.picture.Load(run.screenshot);
  return run;
}

glm::vec2 LayoutPoint(const std::string& scene, const std::string& path, int width, int height) {
  std::ifstream in(std::string(TRUCKGAME_SOURCE_DIR) + "/content/scenes/" + scene + ".json");
  const nlohmann::json doc = nlohmann::json::parse(in);
  const nlohmann::json* list = &doc.at("objects");
  glm::vec2 at{0, 0};
  std::istringstream parts(path);
  bool root = true;
  for (std::string name; std::getline(parts, name, '/');) {
    const nlohmann::json* found = nullptr;
    // The search runs to the end, so the last of several siblings with the same name wins.
    for (const auto& o : *list)
      if (o.value("name", "") == name) found = &o;
    if (!found) throw std::runtime_error("no " + path + " in " + scene);
    // The root's own position is the screen's centre.
    if (!root && found->contains("position")) at += glm::vec2(found->at("position")[0].get<float>(), found->at("position")[1].get<float>());
    root = false;
    static const nlohmann::json none = nlohmann::json::array();
    // An object without children gives an empty list, so a further name in the path throws instead
    // of following a null pointer.
    list = found->contains("children") ? &found->at("children") : &none;
  }
  const float sx = width / 1280.f, sy = height / 720.f;
  // Layout coordinates have their origin at the centre and y upwards; pixels start at the top
  // left. In a 640x360 window a summed position of (100, 60) gives x = 740 * 0.5 = 370 and y = 360
  // - 420 * 0.5 = 150.
  return {(at.x + 640.f) * sx, height - (at.y + 360.f) * sy};
}

app::WindowHostOptions SmallWindow(const std::filesystem::path& dataDir) {
  app::WindowHostOptions options;
  options.launch.dataDir = dataDir;
  options.width = 640;
  options.height = 360;
  options.vsync = false;
  return options;
}

void PushClick(glm::vec2 pixel) {
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = SDL_PRESSED;
  e.button.x = static_cast<int>(pixel.x);
  e.button.y = static_cast<int>(pixel.y);
  SDL_PushEvent(&e);
  // The same event is reused, so the release lands on the pixel of the press.
  e.type = SDL_MOUSEBUTTONUP;
  e.button.state = SDL_RELEASED;
  SDL_PushEvent(&e);
}

void HostTest::SetUp() {
  // One directory per process: runs of these tests in other checkouts on the same machine would
  // otherwise find it locked by their own game.
  data_ = std::filesystem::temp_directory_path() / ("truckgame-window-" + name_ + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(data_);
  std::filesystem::create_directories(data_);
  host_ = std::make_unique<app::WindowHost>(SmallWindow(data_));
  std::string error;
  // Without a window the test is skipped, not failed; TearDown still runs.
  if (!host_->Open(error)) GTEST_SKIP() << error;
}

void HostTest::TearDown() {
  // The host goes first, as it was opened on the directory removed next.
  host_.reset();
  std::filesystem::remove_all(data_);
}

}  // namespace windowtest
