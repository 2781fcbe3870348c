#pragma once
// App-wide platform facts: where the persistent data and the packaged read-only resources live,
// and the app's metadata. Set once by the host before the first frame.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct AppMetadata {
  std::string identifier = "com.truckgame.delivery";
  std::string version = "1.0.0";
  std::string productName = "Truck Delivery";
  std::string companyName = "Truck Delivery Studio";
};

class Application {
 public:
  /// Directory of the player's saved state; created on first use.
  static const std::filesystem::path& persistentDataPath();
  static void SetPersistentDataPath(std::filesystem::path path);
  /// Directory of the packaged read-only resource tables.
  static const std::filesystem::path& resourcesPath();
  static void SetResourcesPath(std::filesystem::path path);
  /// Root of the packaged data (scenes, templates, editor values, resources).
  static const std::filesystem::path& dataPath();
  static void SetDataPath(std::filesystem::path path);

  static AppMetadata& metadata();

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
  struct State;
  static State& state();
};

}  // namespace engine
