#include "engine/Application.h"

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/Log.h"

extern char** environ;

#ifndef TRUCKGAME_DATA_DIR
#define TRUCKGAME_DATA_DIR "assets"
#endif

namespace engine {

struct Application::State {
  std::filesystem::path persistent;
  std::filesystem::path data = TRUCKGAME_DATA_DIR;
  std::filesystem::path resources;
  AppMetadata metadata;
  std::mutex urlMutex;
  std::vector<std::string> opened;
  std::atomic<bool> openWithSystem{false};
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

namespace {
// Starts the desktop's opener with the address as a single argument vector entry, so no shell
// ever parses it, and reaps the child on a thread of its own so it leaves no zombie.
bool SpawnOpener(const std::string& url) {
  std::string program = "xdg-open";
  std::vector<char*> argv = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    Debug::LogError(std::string("Could not start xdg-open: ") + std::strerror(rc));
    return false;
  }
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}
}  // namespace

void Application::OpenURL(std::string_view url) {
  State& s = state();
  std::string address(url);
  if (address.empty() || address.front() == '-') {
    Debug::LogError("Refusing to open the address \"" + address + "\"");
    return;
  }
  {
    std::lock_guard lock(s.urlMutex);
    s.opened.push_back(address);
  }
  Debug::Log("Opening URL " + address);
  if (s.openWithSystem.load()) SpawnOpener(address);
}

void Application::SetOpenUrlsWithSystem(bool on) { state().openWithSystem.store(on); }

std::vector<std::string> Application::openedURLs() {
  State& s = state();
  std::lock_guard lock(s.urlMutex);
  return s.opened;
}

void Application::ClearOpenedURLs() {
  State& s = state();
  std::lock_guard lock(s.urlMutex);
  s.opened.clear();
}

}  // namespace engine
