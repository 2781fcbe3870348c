/*
 * Keeps the app-wide settings in one State object, created on first use and reached through
 * state(). The persistent and resources paths are worked out when first asked for, unless a setter
 * has filled them in; the data path is searched for when State is built. QualitySettings keeps its
 * level in the same object. OpenURL records addresses under a mutex and, when switched on, hands
 * them to the desktop's opener in a child process.
 */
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

// POSIX leaves this declaration to the program; it gives the opener the same environment as the
// game.
extern char** environ;

#include "engine/Reflection.h"

#ifndef TRUCKGAME_DATA_FROM_BIN
// Relative to the executable's folder; a build with another install layout can define its own.
#define TRUCKGAME_DATA_FROM_BIN "../share/truckgame"
#endif

namespace engine {

// An empty persistent or resources path means "not worked out yet".
struct Application::State {
  std::filesystem::path persistent;
  // Runs while the static in state() is still being built, so FindPackagedData must not call
  // state(): re-entering that initialisation is undefined.
  std::filesystem::path data = Application::FindPackagedData().value_or("assets");
  std::filesystem::path resources;
  AppMetadata metadata;
  // Read by web requests on the main thread; atomic so that a host thread may switch it too.
  std::atomic<NetworkReachability> reachability{NetworkReachability::ViaLocalArea};
  bool quitRequested = false;
  int qualityLevel = 1;
  std::mutex urlMutex;
  std::vector<std::string> opened;
  std::atomic<bool> openWithSystem{false};
};

// The unnamed parameter only selects the overload; its value is not read.
const EnumInfo& EnumInfoOf(NetworkReachability) {
  static const EnumInfo info{"NetworkReachability",
                             {{static_cast<int>(NetworkReachability::NotReachable), "NotReachable"},
                              {static_cast<int>(NetworkReachability::ViaCarrier), "ViaCarrier"},
                              {static_cast<int>(NetworkReachability::ViaLocalArea), "ViaLocalArea"}}};
  return info;
}

Application::State& Application::state() {
  static State s;
  return s;
}

const std::filesystem::path& Application::persistentDataPath() {
  State& s = state();
  if (s.persistent.empty()) {
    // A variable that is set but empty counts as unset. With only HOME=/home/player the result is
    // /home/player/.local/share/truckgame; with neither, a folder relative to the working
    // directory.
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
  // Must come before the move, which leaves `path` unspecified.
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
  // Makes resourcesPath() derive the folder again from the new data path. This also drops an
  // earlier SetResourcesPath, so a host that sets both must set the data path first.
  s.resources.clear();
}

std::optional<std::filesystem::path> Application::FindPackagedData() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const fs::path bin = exe.parent_path();
  // For /opt/game/bin the default gives /opt/game/share/truckgame/assets; the ".." is resolved on
  // the text alone, without following links.
  if (fs::path installed = (bin / TRUCKGAME_DATA_FROM_BIN / "assets").lexically_normal();
      fs::is_directory(installed, ec))
    return installed;
  // Build directories sit inside the source tree, tests a folder or two further down.
  constexpr int kLevels = 4;
  fs::path dir = bin;
  // Four levels are the executable's folder and three parents: from /src/build/tests it tries
  // that, /src/build, /src and then the root.
  for (int i = 0; i < kLevels && !dir.empty(); ++i, dir = dir.parent_path()) {
    if (fs::is_directory(dir / "assets", ec) && fs::is_directory(dir / "content", ec)) return dir / "assets";
    // The root is its own parent, so going on would only test it again.
    if (dir == dir.root_path()) break;
  }
  return std::nullopt;
}

AppMetadata& Application::metadata() { return state().metadata; }

NetworkReachability Application::internetReachability() { return state().reachability.load(); }

void Application::SetInternetReachability(NetworkReachability reachability) { state().reachability = reachability; }
void Application::Quit() { state().quitRequested = true; }
bool Application::quitRequested() { return state().quitRequested; }
void Application::ResetQuitRequest() { state().quitRequested = false; }

int QualitySettings::GetQualityLevel() { return Application::state().qualityLevel; }
void QualitySettings::SetQualityLevel(int level) { Application::state().qualityLevel = level; }
namespace {
// Starts the desktop's opener with the address as a single argument vector entry, so no shell
// ever parses it, and reaps the child on a thread of its own so it leaves no zombie.
bool SpawnOpener(const std::string& url) {
  std::string program = "xdg-open";
  std::vector<char*> argv = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno, hence strerror(rc).
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    Debug::LogError(std::string("Could not start xdg-open: ") + std::strerror(rc));
    return false;
  }
  // The pid is captured by value because this function returns while the thread may still be
  // waiting.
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
  // A refused address returns before the recording step, so openedURLs() does not list it.
  if (address.empty() || address.front() == '-') {
    Debug::LogError("Refusing to open the address \"" + address + "\"");
    return;
  }
  {
    // The lock covers only the list and is released before the logging and the spawn.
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
  // The copy is made before the lock is released, so callers can read it freely while more
  // addresses are added.
  return s.opened;
}

void Application::ClearOpenedURLs() {
  State& s = state();
  std::lock_guard lock(s.urlMutex);
  s.opened.clear();
}

}  // namespace engine
