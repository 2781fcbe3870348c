#pragma once
// App-wide platform facts: where the persistent data and the packaged read-only resources live,
// and the app's metadata. Set once by the host before the first frame.
#include <filesystem>
#include <string>

namespace engine {

struct AppMetadata {
  std::string identifier = "com.truckgame.delivery";
  std::string version = "1.0.0";
  std::string productName = "Truck Delivery";
  std::string companyName = "Truck Delivery Studio";
};

class QualitySettings;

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

  /// The game asked to quit (the quit dialog's yes). A device closes the app; the headless host
  /// and the automation driver only record it.
  static void Quit();
  static bool quitRequested();
  /// Forgets a quit request; a new launch starts without one.
  static void ResetQuitRequest();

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
