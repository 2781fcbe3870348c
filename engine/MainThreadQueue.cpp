#include "engine/MainThreadQueue.h"

#include <exception>

#include "engine/Log.h"

namespace engine {

namespace {
struct Posted {
  std::function<void()> action;
  std::shared_ptr<const LifeToken> owner;  // null: runs whatever happens
};
std::mutex gMutex;
std::vector<Posted> gQueue;
std::vector<Posted> gBatch;  // kept between drains so its storage is reused
}  // namespace

void MainThreadQueue::Post(std::function<void()> action) {
  std::lock_guard lock(gMutex);
  gQueue.push_back({std::move(action), nullptr});
}

void MainThreadQueue::Post(std::shared_ptr<const LifeToken> owner, std::function<void()> action) {
  // A post for an owner that has no token at all could never be dropped; it is refused instead.
  if (!owner) return;
  std::lock_guard lock(gMutex);
  gQueue.push_back({std::move(action), std::move(owner)});
}

void MainThreadQueue::Post(const Object& owner, std::function<void()> action) {
  Post(std::shared_ptr<const LifeToken>(owner.lifeToken()), std::move(action));
}

void MainThreadQueue::Drain() {
  std::vector<Posted> batch;
  batch.swap(gBatch);
  {
    std::lock_guard lock(gMutex);
    batch.swap(gQueue);
  }
  for (auto& p : batch) {
    if (p.owner && !p.owner->alive) continue;
    try {
      p.action();
    } catch (const std::exception& e) {
      Debug::LogError(std::string("Exception in a main-thread action: ") + e.what());
    } catch (...) {
      Debug::LogError("Exception in a main-thread action");
    }
  }
  batch.clear();
  gBatch.swap(batch);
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
