#pragma once
// App-wide platform facts: where the persistent data and the packaged read-only resources live,
// and the app's metadata. Set once by the host before the first frame.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct EnumInfo;

struct AppMetadata {
  std::string identifier = "com.truckgame.delivery";
  std::string version = "1.0.0";
  std::string productName = "Truck Delivery";
  std::string companyName = "Truck Delivery Studio";
};

/// Network reachability as the device reports it. It says how the device is connected, not
/// whether a given server answers.
enum class NetworkReachability { NotReachable, ViaCarrier, ViaLocalArea };
const EnumInfo& EnumInfoOf(NetworkReachability);
class QualitySettings;

class Application {
 public:
  /// Directory of the player's saved state; created on first use.
  static const std::filesystem::path& persistentDataPath();
  static void SetPersistentDataPath(std::filesystem::path path);
  /// Directory of the packaged read-only resource tables.
  static const std::filesystem::path& resourcesPath();
  static void SetResourcesPath(std::filesystem::path path);
  /// The packaged assets folder (editor values, resources, audio table); the scenes and
  /// templates live in its sibling folder "content". By default the one found beside the
  /// running executable (FindPackagedData), else "assets" in the working directory.
  static const std::filesystem::path& dataPath();
  static void SetDataPath(std::filesystem::path path);
  /// The packaged assets folder relative to the running executable: "<bin>/../share/truckgame/
  /// assets" of an install, or "assets" beside "content" in the executable's folder or one of its
  /// ancestors (a build directory inside the source tree). Nothing when neither is there.
  static std::optional<std::filesystem::path> FindPackagedData();

  static AppMetadata& metadata();

  /// ViaLocalArea on the desktop unless the host (the automation driver's `network`) says
  /// otherwise; NotReachable also makes every web request fail as a network error.
  static NetworkReachability internetReachability();
  static void SetInternetReachability(NetworkReachability reachability);
  /// The game asked to quit (the quit dialog's yes). A device closes the app; the headless host
  /// and the automation driver only record it.
  static void Quit();
  static bool quitRequested();
  /// Forgets a quit request; a new launch starts without one.
  static void ResetQuitRequest();
  /// Opens an address with the system's URL opener. Every address is recorded (openedURLs);
  /// only when SetOpenUrlsWithSystem(true) was called (a player's desktop launch) does it also
  /// start `xdg-open` with the address as its one argument, directly, never through a shell.
  /// Tests and the automation driver leave it off, so nothing leaves the machine. An empty
  /// address or one starting with "-" (an option to the opener) is refused and logged.
  static void OpenURL(std::string_view url);
  static void SetOpenUrlsWithSystem(bool on);
  /// Addresses given to OpenURL since the last ClearOpenedURLs, in order.
  static std::vector<std::string> openedURLs();
  static void ClearOpenedURLs();

 private:
  friend class QualitySettings;
  struct State;
  static State& state();
};

/// The engine's quality level: an index into the project's quality settings (0, 1, 2 here).
class QualitySettings {
 public:
  static int GetQualityLevel();
  static void SetQualityLevel(int level);
};

}  // namespace engine
