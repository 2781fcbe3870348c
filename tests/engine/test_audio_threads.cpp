// The mixer's command queue between the main thread and the thread that renders: every command
// sent arrives in order, and the last state sent is the one heard.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/audio/Mixer.h"

namespace {

using engine::audio::ClipBuffer;
using engine::audio::Mixer;
using engine::audio::SpscQueue;
using engine::audio::VoiceCommand;

TEST(AudioQueueThreads, EveryItemArrivesOnceInOrder) {
  auto queue = std::make_unique<SpscQueue<int, 64>>();
  constexpr int kItems = 200000;
  std::thread consumer([&] {
    int expected = 0, item = 0;
    while (expected < kItems)
      if (queue->Pop(item)) {
        ASSERT_EQ(item, expected);
        ++expected;
      }
  });
  for (int i = 0; i < kItems;)
    if (queue->Push(i)) ++i;
  consumer.join();
  int left = 0;
  EXPECT_FALSE(queue->Pop(left));
}

TEST(AudioQueueThreads, RendererHearsTheLastStateTheMainThreadSent) {
  ClipBuffer tone;
  tone.cyclic = true;
  for (int i = 0; i < 481; ++i) tone.samples.push_back(i % 2 ? 0.5f : -0.5f);
  auto mixer = std::make_unique<Mixer>();
  std::atomic<bool> done{false};
  std::thread renderer([&] {
    std::vector<std::int16_t> out(2 * 480);
    while (!done.load()) mixer->Render(out.data(), 480);
  });
  for (int round = 0; round < 2000; ++round) {
    VoiceCommand c;
    c.slot = static_cast<std::uint16_t>(round % 8);
    c.clip = round % 3 ? &tone : nullptr;
    c.gainLeft = c.gainRight = 0.1f;
    c.loop = true;
    while (!mixer->Send(c)) std::this_thread::yield();
  }
  // All voices off at the end: once the renderer has taken the queue, it is silent.
  for (int slot = 0; slot < 8; ++slot) {
    VoiceCommand off;
    off.slot = static_cast<std::uint16_t>(slot);
    while (!mixer->Send(off)) std::this_thread::yield();
  }
  done = true;
  renderer.join();
  std::vector<std::int16_t> out(2 * 480, 1);
  mixer->Render(out.data(), 480);
  EXPECT_EQ(mixer->activeVoices(), 0);
  for (std::int16_t s : out) ASSERT_EQ(s, 0);
}

}  // namespace
