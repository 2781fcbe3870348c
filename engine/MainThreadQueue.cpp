#include "engine/MainThreadQueue.h"

#include <atomic>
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
// gQueue's size, written under the lock: a frame with nothing posted drains without taking it.
// A post that races with that look is run at the next drain, as if it came just after the lock.
std::atomic<std::size_t> gQueued{0};

void Push(Posted p) {
  std::lock_guard lock(gMutex);
  gQueue.push_back(std::move(p));
  gQueued.store(gQueue.size(), std::memory_order_release);
}
}  // namespace

void MainThreadQueue::Post(std::function<void()> action) { Push({std::move(action), nullptr}); }

void MainThreadQueue::Post(std::shared_ptr<const LifeToken> owner, std::function<void()> action) {
  // A post for an owner that has no token at all could never be dropped; it is refused instead.
  if (!owner) return;
  Push({std::move(action), std::move(owner)});
}

void MainThreadQueue::Post(const Object& owner, std::function<void()> action) {
  Post(std::shared_ptr<const LifeToken>(owner.lifeToken()), std::move(action));
}

void MainThreadQueue::Drain() {
  if (gQueued.load(std::memory_order_acquire) == 0) return;
  std::vector<Posted> batch;
  batch.swap(gBatch);
  {
    std::lock_guard lock(gMutex);
    batch.swap(gQueue);
    gQueued.store(0, std::memory_order_relaxed);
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
  gQueued.store(0, std::memory_order_relaxed);
}

}  // namespace engine
