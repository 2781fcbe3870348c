#pragma once
// Building an ad request. Every load builds a fresh one on the main thread, so a change of
// consent or test mode applies from the next load on: the request carries "npa", and the global
// request configuration and the mediation networks' consent are set again each time.
#include <string>
#include <vector>

#include "sdk/ads/MobileAds.h"

namespace tg {

struct AdRequestSettings {
  bool personalisationGranted = false;
  bool testMode = false;
  bool childDirected = false;
  /// The platform record's test devices, announced in test mode after "SIMULATOR".
  std::vector<std::string> testDeviceIds;
  /// The player's persistent id, for the network that takes one.
  std::string userId;
};

/// The request configuration that goes with `settings`.
sdk::ads::RequestConfiguration AdRequestConfiguration(const AdRequestSettings& settings);
/// Applies the configuration and consent of `settings` to the network and returns the request.
sdk::ads::AdRequest BuildAdRequest(const AdRequestSettings& settings);

}  // namespace tg
