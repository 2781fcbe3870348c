#include "content/Launch.h"

#include "content/Content.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/ProcessState.h"
#include "engine/Random.h"
#include "engine/persist/Preferences.h"

namespace content {

std::unique_ptr<engine::Engine> Launch(const LaunchOptions& options) {
  RegisterContent();
  engine::ProcessState::ResetAll();
  if (!options.dataDir.empty()) engine::Application::SetPersistentDataPath(options.dataDir);
  engine::Preferences::Reload();
  engine::Random::InitState(options.seed);
  auto engine = std::make_unique<engine::Engine>();
  InstallModules(*engine);
  return engine;
}

}  // namespace content
