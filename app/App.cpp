#include "app/App.h"

#include "content/Content.h"
#include "engine/Application.h"
#include "engine/Log.h"
#include "engine/Random.h"
#include "engine/Scene.h"
#include "engine/Worker.h"
#include "engine/persist/Preferences.h"

namespace app {

App::App(const LaunchOptions& options) : step_(options.step) {
  if (!options.dataDir.empty()) engine::Application::SetPersistentDataPath(options.dataDir);
  engine::Preferences::Reload();
  content::StartServices(options.services);
  if (options.prepare) options.prepare();
  content::RegisterContent();
  engine::Random::InitState(options.seed);
  engine_ = std::make_unique<engine::Engine>();
  content::InstallModules(*engine_);
  if (!LoadScene(content::kMainMenuScene)) engine::Debug::LogError("The main menu scene did not load");
}

App::~App() {
  Quit();
  engine_.reset();
}

void App::Frame() {
  // Answers the SDK stand-ins prepared since the last frame arrive now, from their own threads.
  engine::Worker::DeliverAllWorkers();
  engine_->RunFrame(step_);
  elapsed_ += step_;
}

void App::RunFrames(long n) {
  for (long i = 0; i < n; ++i) Frame();
}

bool App::LoadScene(int index, long maxFrames) {
  std::shared_ptr<engine::AsyncOperation> op = engine_->scenes().LoadSceneAsync(index);
  // The request is taken up at the end of a frame, like one made by a behaviour.
  for (long i = 0; i < maxFrames && !op->isDone; ++i) Frame();
  if (!op->isDone) return false;
  Frame();  // the scene's first frame
  return true;
}

void App::Quit() {
  if (quit_ || !engine_) return;
  quit_ = true;
  engine_->Quit();
}

}  // namespace app
