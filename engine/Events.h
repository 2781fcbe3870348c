#pragma once
// Static events: cross-object notifications that subscribers attach to when they are created or
// enabled and detach from when disabled.
//
// StaticEvent is for the main thread: raising it calls the subscribers present when it was
// raised, in the order they subscribed; a subscriber may unsubscribe (itself or another) while
// the event runs, and one removed that way is not called.
//
// AtomicEvent keeps its subscriber list as an immutable snapshot, so any thread may subscribe,
// unsubscribe and raise at the same time; raising calls the snapshot current at that moment.
// A change copies the list and publishes the copy; only the swap of the snapshot pointer (and
// the copy of it a raise takes) happens under a small spin lock, so subscribers are never called
// with a lock held and may subscribe or unsubscribe from inside a handler. The lock is a plain
// atomic flag with acquire and release order, which ThreadSanitizer sees through (it does not
// see through std::atomic<std::shared_ptr> in g++ 12's library).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace engine {

/// Identifies one subscription; 0 is never used.
using SubscriptionId = std::uint64_t;

namespace detail {
/// Guards a few instructions (a pointer copy or swap); waiters yield rather than sleep.
class SnapshotLock {
 public:
  void lock() {
    while (locked_.exchange(true, std::memory_order_acquire))
      while (locked_.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

inline SubscriptionId NextSubscriptionId() {
  static std::atomic<SubscriptionId> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace detail

template <class... Args>
class StaticEvent {
 public:
  using Handler = std::function<void(Args...)>;

  /// `owner` lets a subscriber detach all its handlers at once (usually `this`).
  SubscriptionId Subscribe(Handler handler, const void* owner = nullptr) {
    SubscriptionId id = detail::NextSubscriptionId();
    entries_.push_back(std::make_shared<Entry>(Entry{id, owner, std::move(handler)}));
    return id;
  }
  void Unsubscribe(SubscriptionId id) {
    Remove([id](const Entry& e) { return e.id == id; });
  }
  void UnsubscribeOwner(const void* owner) {
    Remove([owner](const Entry& e) { return e.owner == owner; });
  }
  void Invoke(Args... args) const {
    // Without a copy of the list, so that raising allocates nothing: ids only grow and the list
    // keeps subscription order, so the subscribers present now are those up to the last id, and
    // after each call the walk goes on at the first id past the one called, wherever removals
    // and additions have moved it.
    if (entries_.empty()) return;
    const SubscriptionId last = entries_.back()->id;
    SubscriptionId called = 0;
    for (;;) {
      auto next = std::upper_bound(entries_.begin(), entries_.end(), called,
                                   [](SubscriptionId id, const std::shared_ptr<Entry>& e) { return id < e->id; });
      if (next == entries_.end() || (*next)->id > last) return;
      const std::shared_ptr<Entry> entry = *next;  // alive while its handler unsubscribes it
      called = entry->id;
      entry->handler(args...);
    }
  }
  std::size_t Count() const { return entries_.size(); }
  void Clear() { entries_.clear(); }

 private:
  struct Entry {
    SubscriptionId id;
    const void* owner;
    Handler handler;
  };
  template <class Pred> void Remove(Pred pred) {
    std::erase_if(entries_, [&](const std::shared_ptr<Entry>& e) { return pred(*e); });
  }
  std::vector<std::shared_ptr<Entry>> entries_;
};

template <class... Args>
class AtomicEvent {
 public:
  using Handler = std::function<void(Args...)>;

  AtomicEvent() : list_(std::make_shared<const List>()) {}

  SubscriptionId Subscribe(Handler handler, const void* owner = nullptr) {
    SubscriptionId id = detail::NextSubscriptionId();
    auto entry = std::make_shared<const Entry>(Entry{id, owner, std::move(handler)});
    Update([&](List& l) { l.push_back(entry); });
    return id;
  }
  void Unsubscribe(SubscriptionId id) {
    Update([id](List& l) { std::erase_if(l, [id](auto& e) { return e->id == id; }); });
  }
  void UnsubscribeOwner(const void* owner) {
    Update([owner](List& l) { std::erase_if(l, [owner](auto& e) { return e->owner == owner; }); });
  }
  void Invoke(Args... args) const {
    std::shared_ptr<const List> snapshot = Snapshot();
    for (auto& e : *snapshot) e->handler(args...);
  }
  std::size_t Count() const { return Snapshot()->size(); }
  void Clear() {
    Update([](List& l) { l.clear(); });
  }

 private:
  struct Entry {
    SubscriptionId id;
    const void* owner;
    Handler handler;
  };
  using List = std::vector<std::shared_ptr<const Entry>>;

  std::shared_ptr<const List> Snapshot() const {
    std::lock_guard lock(swap_);
    return list_;
  }

  // Writers are serialised so that none loses another's change; the copy is made outside the
  // snapshot lock, so raisers wait only for the pointer swap.
  template <class Fn> void Update(Fn change) {
    std::lock_guard writing(write_);
    auto next = std::make_shared<List>(*Snapshot());
    change(*next);
    std::shared_ptr<const List> published = std::move(next);
    {
      std::lock_guard lock(swap_);
      list_.swap(published);
    }
    // `published` now holds the old snapshot; it is released here, outside the swap lock.
  }

  mutable detail::SnapshotLock swap_;
  std::mutex write_;
  std::shared_ptr<const List> list_;
};

}  // namespace engine
