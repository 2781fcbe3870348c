#pragma once
// Stand-in for the distribution portal's SDK and for the engine's per-build store setting.
//
// The portal republishes one build to many smaller stores and names the target store in a JSON
// configuration file it packages with the build:
//   { "appKey": "...", "portalStore": "XIAOMI", "clientId": "...", "cloudProjectId": "..." }
// The packaged file is "portal/portal-config.json" under the data root; the host can replace it
// for a run (the driver's --portal-config FILE). The store service start answers on the main
// thread in a later frame, with success unless a test made it fail.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/Reflection.h"

namespace sdk {

/// The engine's Android store setting of a build.
enum class AndroidStore { NotSpecified, GooglePlay, AmazonAppStore, Portal };
const engine::EnumInfo& EnumInfoOf(AndroidStore);

/// The build's target store; a host may override the editor value for one run (--store).
class BuildStoreSetting {
 public:
  static void SetOverride(std::optional<AndroidStore> store);
  static std::optional<AndroidStore> override();
  /// "googleplay", "amazon", "portal"; nullopt for anything else.
  static std::optional<AndroidStore> Parse(const std::string& name);
};

struct PortalAppAttributes {
  std::string appKey;
  std::string portalStore;
  std::string clientId;
  std::string cloudProjectId;
};

class Portal {
 public:
  enum class ReadResult { Ok, Missing, Malformed };

  /// The configuration file of this run: the override, else the packaged one.
  static std::filesystem::path ConfigFile();
  static void SetConfigFile(std::optional<std::filesystem::path> file);

  /// Reads the configuration. `text` gets the file's whole text when it could be read; `error`
  /// says what was wrong for Missing and Malformed (a missing file names its path). Fields that
  /// are absent read as empty texts; a field of another type makes the file malformed.
  static ReadResult ReadConfig(PortalAppAttributes& out, std::string& text, std::string& error);

  /// Starts the portal's store service; exactly one of the callbacks runs on the main thread in
  /// a later frame.
  static void InitStoreService(std::function<void()> onSuccess, std::function<void(std::string)> onFailure);
  /// Makes the next store service starts fail with `error` (nullopt: succeed).
  static void SetStoreServiceFailure(std::optional<std::string> error);

  /// A new launch: packaged file, store service succeeds, no store override.
  static void Reset();
};

}  // namespace sdk
