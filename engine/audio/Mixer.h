#pragma once
// The mixer: a fixed set of voices rendered into 16-bit stereo at 48 kHz. The main thread describes
// each voice's wanted state through a single-producer/single-consumer queue; the thread that
// renders (the device's callback, or the main thread when recording) applies the commands and
// mixes. Rendering never allocates or locks: voices and the queue are allocated up front.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine::audio {

inline constexpr int kSampleRate = 48000;
inline constexpr int kMaxVoices = 256;

/// A synthesised clip: mono samples at kSampleRate. A cyclic clip wraps round seamlessly, so a
/// source may play it for longer than the buffer lasts (the engine note, the menu music). The last
/// sample is a guard for the interpolation, not part of the sound.
struct ClipBuffer {
  std::vector<float> samples;
  bool cyclic = false;
};

/// The wanted state of one voice. A voice restarts from the clip's start whenever `generation`
/// changes; otherwise it carries on from where it is, so sending the same state again is harmless.
struct VoiceCommand {
  std::uint16_t slot = 0;
  const ClipBuffer* clip = nullptr;  // null stops the voice
  std::uint32_t generation = 0;
  float gainLeft = 0, gainRight = 0;
  float pitch = 1;
  bool loop = false;
  bool paused = false;
};

/// Lock-free ring for one producer and one consumer; fixed capacity (a power of two).
template <class T, std::size_t N>
class SpscQueue {
  static_assert((N & (N - 1)) == 0, "capacity must be a power of two");

 public:
  bool Push(const T& item) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == N) return false;
    items_[head & (N - 1)] = item;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }
  bool Pop(T& item) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    item = items_[tail & (N - 1)];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

 private:
  std::array<T, N> items_{};
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

class Mixer {
 public:
  /// From the main thread. False when the queue is full (the renderer has stalled): the caller
  /// sends the state again later.
  bool Send(const VoiceCommand& c) { return queue_.Push(c); }
  /// From the rendering thread: applies what was sent, then mixes `frames` stereo frames.
  void Render(std::int16_t* interleaved, int frames);
  /// Voices sounding now (rendering thread).
  int activeVoices() const { return active_; }

 private:
  struct Voice {
    const ClipBuffer* clip = nullptr;
    std::uint32_t generation = 0;
    double position = 0;
    float pitch = 1;
    float gainLeft = 0, gainRight = 0;
    // Gains heard at the end of the last block: changes ramp over a block instead of clicking.
    float heardLeft = 0, heardRight = 0;
    bool loop = false, paused = false, finished = false;
  };
  static constexpr int kBlock = 512;
  void Apply(const VoiceCommand& c);
  void MixBlock(std::int16_t* out, int frames);

  SpscQueue<VoiceCommand, 4096> queue_;
  std::array<Voice, kMaxVoices> voices_{};
  std::array<float, 2 * kBlock> accum_{};
  int active_ = 0;
};

}  // namespace engine::audio
