#include "app/App.h"

#include <chrono>

#include "content/Content.h"
#include "engine/Audio.h"
#include "engine/Application.h"
#include "engine/Log.h"
#include "engine/net/WebRequest.h"
#include "engine/Scene.h"
#include "engine/Worker.h"

namespace app {

App::App(const LaunchOptions& options) : step_(options.step) {
  // The data directory belongs to one running game at a time: a second launch on it stops here.
  if (!options.dataDir.empty()) engine::Application::SetPersistentDataPath(options.dataDir);
  std::string error;
  lock_ = engine::persist::DataDirectoryLock::Acquire(engine::Application::persistentDataPath(), error);
  if (!lock_) throw LaunchError(error);
  engine_ = content::Launch(options);
  if (options.audioOut && !engine_->audio().RecordTo(options.audioOut->string()))
    throw LaunchError("--audio-out: cannot write " + options.audioOut->string());
  if (!LoadScene(content::kMainMenuScene)) engine::Debug::LogError("The main menu scene did not load");
}

App::~App() {
  Quit();
  engine_.reset();
}

void App::Frame() {
  // Answers the SDK stand-ins prepared since the last frame arrive now, from their own threads.
  engine::Worker::DeliverAllWorkers();
  // Frames run as fast as they can, except while a web request is in flight: then a frame lasts
  // at least its step of wall-clock time, so that a download gets the real seconds a script waits.
  // The clock is read only then (a frame in which a request starts lasts its step after its end).
  using Clock = std::chrono::steady_clock;
  const engine::WebRequests* before = engine::WebRequests::Of(*engine_);
  const Clock::time_point start = before && before->inFlight() > 0 ? Clock::now() : Clock::time_point{};
  engine_->RunFrame(step_);
  elapsed_ += step_;
  if (auto* web = engine::WebRequests::Of(*engine_); web && web->inFlight() > 0)
    web->PaceUntil((start == Clock::time_point{} ? Clock::now() : start) +
                   std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step_)));
  if (afterFrame_) afterFrame_();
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
