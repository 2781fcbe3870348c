#include "content/Services.h"

#include "crosspromo/IAS_Manager.h"
#include "engine/Application.h"
#include "engine/Screen.h"
#include "engine/Worker.h"
#include "sdk/ads/SimulatedNetwork.h"
#include "sdk/analytics/AnalyticsService.h"
#include "sdk/native/DesktopPlugin.h"
#include "sdk/native/NativePlugin.h"
#include "sdk/portal/Portal.h"

namespace content {

bool ValidateServiceOptions(const ServiceOptions& options, std::string& error) {
  if (options.store && !sdk::BuildStoreSetting::Parse(*options.store)) {
    error = "unknown store \"" + *options.store + "\" (googleplay, amazon or portal)";
    return false;
  }
  // Empty is valid and means no override. Only the scheme at the front is looked at, not the rest
  // of the address.
  const std::string& ads = options.houseAdsUrl;
  if (!ads.empty() && !(ads.starts_with("https://") || ads.starts_with("http://"))) {
    error = "the house-advert address \"" + ads + "\" is not an https:// address";
    return false;
  }
  return true;
}

void StartServices(const ServiceOptions& options) {
  // Set before the analytics service below is made, as that service has a worker.
  engine::Worker::SetDefaultMode(options.gatedWorkers ? engine::Worker::Mode::Gated : engine::Worker::Mode::Free);
  // The new service first: replacing the old one joins its worker, so no answer of an earlier
  // launch can arrive after the statics below are reset.
  auto analytics = std::make_shared<sdk::LocalAnalyticsService>(engine::Application::persistentDataPath());
  if (!options.analyticsUrl.empty()) analytics->EnableUpload(options.analyticsUrl, options.caFile);
  sdk::AnalyticsService::Install(std::move(analytics));
  engine::Application::ClearOpenedURLs();
  engine::Screen::Reset();

  sdk::Portal::Reset();
  if (options.store) sdk::BuildStoreSetting::SetOverride(sdk::BuildStoreSetting::Parse(*options.store));
  if (options.portalConfig) sdk::Portal::SetConfigFile(*options.portalConfig);

  sdk::NativeRuntime::Reset();
  sdk::DesktopPlugin::Reset();
  // The package list is in place before the plug-in is created and installed.
  sdk::DesktopPlugin::SetInstalledPackages(options.installedPackages);
  sdk::NativeRuntime::Install(sdk::DesktopPlugin::Create());

  sdk::ads::SimulatedNetwork::Reset(options.adsConfig);
  tg::IAS_Manager::SetServerOverride(options.houseAdsUrl);
}

}  // namespace content
