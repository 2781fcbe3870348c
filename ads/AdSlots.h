#pragma once
// Per-slot state of one advert format that the network's threads may change: flags and counters
// kept in atomics, so the reporting thread and the main thread never race on them. The arrays
// are sized once, when the manager is set up, and never resized afterwards.
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace tg {

/// One value per slot; reading a slot that does not exist gives the default value.
template <class T>
class AdSlotArray {
 public:
  AdSlotArray() = default;
  explicit AdSlotArray(std::size_t n) : size_(n), values_(n ? std::make_unique<std::atomic<T>[]>(n) : nullptr) {
    for (std::size_t i = 0; i < n; ++i) values_[i].store(T{}, std::memory_order_relaxed);
  }
  std::size_t size() const { return size_; }
  T operator[](std::size_t i) const { return i < size_ ? values_[i].load(std::memory_order_acquire) : T{}; }
  T at(int i) const { return i >= 0 ? (*this)[static_cast<std::size_t>(i)] : T{}; }
  /// Manager only (callers get the arrays as const).
  void Set(int i, T value) {
    if (i >= 0 && static_cast<std::size_t>(i) < size_) values_[i].store(value, std::memory_order_release);
  }
  /// Sets the slot and returns what it held before.
  T Exchange(int i, T value) {
    if (i < 0 || static_cast<std::size_t>(i) >= size_) return T{};
    return values_[i].exchange(value, std::memory_order_acq_rel);
  }
  void SetAll(T value) {
    for (std::size_t i = 0; i < size_; ++i) values_[i].store(value, std::memory_order_release);
  }
  /// A plain copy, for readouts.
  std::vector<T> Copy() const {
    std::vector<T> out(size_);
    for (std::size_t i = 0; i < size_; ++i) out[i] = (*this)[i];
    return out;
  }

 private:
  std::size_t size_ = 0;
  std::unique_ptr<std::atomic<T>[]> values_;
};

using AdSlotFlags = AdSlotArray<bool>;
using AdSlotCounters = AdSlotArray<int>;

/// The four flags and the retry counter of every slot of one format.
struct AdFormatSlots {
  explicit AdFormatSlots(std::size_t n)
      : isReady(n), isLoading(n), isVisible(n), wantedVisible(n), attemptedRetries(n), generation(n) {}
  std::size_t count() const { return isReady.size(); }
  AdSlotFlags isReady;        // loaded and not closed
  AdSlotFlags isLoading;      // a load started and has not reported back
  AdSlotFlags isVisible;      // on screen, as the network reported
  AdSlotFlags wantedVisible;  // the game wants it on screen as soon as one is ready
  AdSlotCounters attemptedRetries;  // completed passes through the slot's floor group
  // Counts the slot's advert objects: a report of an object that a newer one has replaced is
  // ignored, even when the network had already begun it.
  AdSlotCounters generation;
  std::atomic<int> wantedFloorId{0};  // shared by all slots of the format
  std::atomic<bool> hasLoadedAny{false};
};

}  // namespace tg
