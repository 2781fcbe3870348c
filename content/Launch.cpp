#include "content/Launch.h"

#include "content/Content.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/ProcessState.h"
#include "engine/Random.h"
#include "engine/persist/Preferences.h"
#include "sdk/ads/SimulatedNetwork.h"

namespace content {

std::unique_ptr<engine::Engine> Launch(const LaunchOptions& options) {
  RegisterContent();
  if (!options.dataDir.empty()) engine::Application::SetPersistentDataPath(options.dataDir);
  // The new analytics service first: replacing the old one joins its worker, so no answer of an
  // earlier launch arrives after the process-wide state is reset.
  StartServices(options.services);
  engine::ProcessState::ResetAll();
  engine::Preferences::Reload();
  if (options.prepare) options.prepare();
  engine::Random::InitState(options.seed);
  sdk::ads::SimulatedNetwork::Seed(options.seed);
  auto engine = std::make_unique<engine::Engine>();
  InstallModules(*engine);
  return engine;
}

std::unique_ptr<engine::Engine> Launch(const std::filesystem::path& dataDir, std::uint32_t seed) {
  LaunchOptions options;
  options.dataDir = dataDir;
  options.seed = seed;
  return Launch(options);
}

}  // namespace content
