#pragma once
// The stand-ins for the third-party SDKs and the services' process-wide state, prepared for one
// launch: called by the host before the engine starts and scene 0 loads.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace content {

struct ServiceOptions {
  /// The build's target store for this run: "googleplay", "amazon" or "portal" (none: the
  /// editor value).
  std::optional<std::string> store;
  /// The portal's configuration file instead of the packaged one.
  std::optional<std::filesystem::path> portalConfig;
  /// Collector for analytics records (https:// only); empty: records stay on this machine.
  std::string analyticsUrl;
  /// An extra trusted certificate for the collector.
  std::string caFile;
  /// Settings of the simulated advertising network instead of the packaged ones.
  std::optional<std::filesystem::path> adsConfig;
  /// Base address of the house-advert feed servers for this run ("https://host:port"); empty:
  /// the build's setting, which is none, so no feed is downloaded.
  std::string houseAdsUrl;
  /// Packages the desktop plug-in reports as installed.
  std::vector<std::string> installedPackages;
  /// Workers answer only when the host delivers them (once per frame), so runs are repeatable.
  bool gatedWorkers = true;
};

/// False, with a reason, when an option is invalid (an unknown store name, a house-advert
/// address that is not http(s)).
bool ValidateServiceOptions(const ServiceOptions& options, std::string& error);
void StartServices(const ServiceOptions& options);

}  // namespace content
