#include "engine/MainThreadQueue.h"

#include <exception>

#include "engine/Log.h"

namespace engine {

namespace {
std::mutex gMutex;
std::vector<std::function<void()>> gQueue;
}  // namespace

void MainThreadQueue::Post(std::function<void()> action) {
  std::lock_guard lock(gMutex);
  gQueue.push_back(std::move(action));
}

void MainThreadQueue::Drain() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(gMutex);
    batch.swap(gQueue);
  }
  for (auto& action : batch) {
    try {
      action();
    } catch (const std::exception& e) {
      Debug::LogError(std::string("Exception in a main-thread action: ") + e.what());
    } catch (...) {
      Debug::LogError("Exception in a main-thread action");
    }
  }
}

std::size_t MainThreadQueue::Pending() {
  std::lock_guard lock(gMutex);
  return gQueue.size();
}

void MainThreadQueue::Clear() {
  std::lock_guard lock(gMutex);
  gQueue.clear();
}

}  // namespace engine
