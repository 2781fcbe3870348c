#include "engine/Application.h"

#include <cstdlib>
#include <system_error>

#ifndef TRUCKGAME_DATA_DIR
#define TRUCKGAME_DATA_DIR "assets"
#endif

namespace engine {

struct Application::State {
  std::filesystem::path persistent;
  std::filesystem::path data = TRUCKGAME_DATA_DIR;
  std::filesystem::path resources;
  AppMetadata metadata;
  bool quitRequested = false;
  int qualityLevel = 1;
};

Application::State& Application::state() {
  static State s;
  return s;
}

const std::filesystem::path& Application::persistentDataPath() {
  State& s = state();
  if (s.persistent.empty()) {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
      s.persistent = std::filesystem::path(xdg) / "truckgame";
    else if (const char* home = std::getenv("HOME"); home && *home)
      s.persistent = std::filesystem::path(home) / ".local/share/truckgame";
    else
      s.persistent = "truckgame-data";
    std::error_code ec;
    std::filesystem::create_directories(s.persistent, ec);
  }
  return s.persistent;
}

void Application::SetPersistentDataPath(std::filesystem::path path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  state().persistent = std::move(path);
}

const std::filesystem::path& Application::resourcesPath() {
  State& s = state();
  if (s.resources.empty()) s.resources = s.data / "resources";
  return s.resources;
}

void Application::SetResourcesPath(std::filesystem::path path) { state().resources = std::move(path); }

const std::filesystem::path& Application::dataPath() { return state().data; }

void Application::SetDataPath(std::filesystem::path path) {
  State& s = state();
  s.data = std::move(path);
  s.resources.clear();
}

AppMetadata& Application::metadata() { return state().metadata; }

void Application::Quit() { state().quitRequested = true; }
bool Application::quitRequested() { return state().quitRequested; }
void Application::ResetQuitRequest() { state().quitRequested = false; }

int QualitySettings::GetQualityLevel() { return Application::state().qualityLevel; }
void QualitySettings::SetQualityLevel(int level) { Application::state().qualityLevel = level; }

}  // namespace engine
