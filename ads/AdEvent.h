#pragma once
// The advert manager's static events. Screens subscribe from the main thread, the advertising
// network's threads may subscribe too, and the manager raises from the main thread; none of them
// ever waits for another.
//
// The subscriber list is an immutable array published through one atomic pointer. Subscribe and
// unsubscribe build the changed copy and publish it with a compare-and-swap, retrying when
// another change won the race; a raise walks whichever array is published when it starts.
//
// Replaced arrays cannot be freed at once, since a raise may still be walking one. Each raise
// counts itself in `raising_` around its walk; a replaced array goes onto a retired chain, and
// whoever finds no raise running after taking the whole chain frees it (otherwise it puts the
// chain back for a later change or raise). Taking the chain before looking at the count is what
// makes this safe: every array on the taken chain was replaced before the take, so a raise still
// walking it began (and counted itself) before the look.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

namespace tg {

/// Identifies one subscription; 0 is never used.
using AdSubscriptionId = std::uint64_t;

namespace detail {
inline AdSubscriptionId NextAdSubscriptionId() {
  static std::atomic<AdSubscriptionId> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace detail

template <class... Args>
class AdEvent {
 public:
  using Handler = std::function<void(Args...)>;

  AdEvent() = default;
  AdEvent(const AdEvent&) = delete;
  AdEvent& operator=(const AdEvent&) = delete;
  ~AdEvent() {
    delete list_.load();
    FreeChain(retired_.exchange(nullptr));
  }

  /// Adds a subscriber at the end; `owner` lets it detach all its handlers at once.
  AdSubscriptionId Subscribe(Handler handler, const void* owner = nullptr) {
    AdSubscriptionId id = detail::NextAdSubscriptionId();
    Entry entry{id, owner, std::move(handler)};
    Change([&](const List* old) {
      List* next = List::Make(old ? old->count + 1 : 1);
      std::size_t n = 0;
      if (old)
        for (; n < old->count; ++n) next->entries[n] = old->entries[n];
      next->entries[n] = entry;
      return next;
    });
    return id;
  }
  /// Removes one subscription (nothing when it is not there).
  void Unsubscribe(AdSubscriptionId id) {
    Remove([id](const Entry& e) { return e.id == id; });
  }
  void UnsubscribeOwner(const void* owner) {
    Remove([owner](const Entry& e) { return e.owner == owner; });
  }
  /// Calls every subscriber of the list published now, in subscription order. A subscriber may
  /// subscribe or unsubscribe (itself or others) meanwhile; that changes the next raise.
  void Invoke(Args... args) const {
    Raising raising(*this);
    const List* list = list_.load(std::memory_order_seq_cst);
    if (list)
      for (std::size_t i = 0; i < list->count; ++i) list->entries[i].handler(args...);
  }
  std::size_t Count() const {
    raising_.fetch_add(1, std::memory_order_seq_cst);
    const List* list = list_.load(std::memory_order_seq_cst);
    std::size_t n = list ? list->count : 0;
    raising_.fetch_sub(1, std::memory_order_seq_cst);
    return n;
  }
  void Clear() {
    Change([](const List*) -> List* { return nullptr; });
  }

 private:
  struct Entry {
    AdSubscriptionId id = 0;
    const void* owner = nullptr;
    Handler handler;
  };
  struct List {
    std::size_t count = 0;
    Entry* entries = nullptr;
    List* nextRetired = nullptr;
    static List* Make(std::size_t n) {
      auto* l = new List;
      l->count = n;
      l->entries = n ? new Entry[n] : nullptr;
      return l;
    }
    ~List() { delete[] entries; }
  };

  // Counts a walk of the published array; a handler that throws still ends the count.
  struct Raising {
    const AdEvent& event;
    explicit Raising(const AdEvent& e) : event(e) { event.raising_.fetch_add(1, std::memory_order_seq_cst); }
    ~Raising() {
      if (event.raising_.fetch_sub(1, std::memory_order_seq_cst) == 1 && event.retired_.load(std::memory_order_relaxed))
        event.Reclaim();
    }
  };

  template <class Pred> void Remove(Pred pred) {
    Change([&](const List* old) -> List* {
      if (!old) return nullptr;
      std::size_t keep = 0;
      for (std::size_t i = 0; i < old->count; ++i) keep += pred(old->entries[i]) ? 0 : 1;
      if (keep == old->count) return const_cast<List*>(old);  // nothing to remove: no change
      if (keep == 0) return nullptr;
      List* next = List::Make(keep);
      for (std::size_t i = 0, n = 0; i < old->count; ++i)
        if (!pred(old->entries[i])) next->entries[n++] = old->entries[i];
      return next;
    });
  }

  // `make` builds the replacement of the array it is given (or returns it unchanged). Reading
  // `old` while building is safe: this change counts itself as a raise until it is done.
  template <class Make> void Change(Make make) {
    raising_.fetch_add(1, std::memory_order_seq_cst);
    List* old = list_.load(std::memory_order_seq_cst);
    for (;;) {
      List* next = make(old);
      if (next == old) break;
      if (list_.compare_exchange_weak(old, next, std::memory_order_seq_cst, std::memory_order_seq_cst)) {
        if (old) Retire(old);
        break;
      }
      delete next;  // lost the race: `old` now holds the winner's array; build again from it
    }
    raising_.fetch_sub(1, std::memory_order_seq_cst);
    Reclaim();
  }

  void Retire(List* list) const {
    List* head = retired_.load(std::memory_order_relaxed);
    do list->nextRetired = head;
    while (!retired_.compare_exchange_weak(head, list, std::memory_order_release, std::memory_order_relaxed));
  }

  void Reclaim() const {
    List* chain = retired_.exchange(nullptr, std::memory_order_seq_cst);
    if (!chain) return;
    if (raising_.load(std::memory_order_seq_cst) == 0) {
      FreeChain(chain);
      return;
    }
    // A raise is running: hand the chain back for whoever comes next.
    List* tail = chain;
    while (tail->nextRetired) tail = tail->nextRetired;
    List* head = retired_.load(std::memory_order_relaxed);
    do tail->nextRetired = head;
    while (!retired_.compare_exchange_weak(head, chain, std::memory_order_release, std::memory_order_relaxed));
  }

  static void FreeChain(List* chain) {
    while (chain) {
      List* next = chain->nextRetired;
      delete chain;
      chain = next;
    }
  }

  std::atomic<List*> list_{nullptr};
  mutable std::atomic<List*> retired_{nullptr};
  mutable std::atomic<std::uint32_t> raising_{0};
};

}  // namespace tg
