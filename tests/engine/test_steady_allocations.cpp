// Work that a running game repeats frame after frame allocates nothing once it has run once:
// raising a static event, and the audio output giving voices to sources that stop and play
// again. Counted on the test's thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/AllocationCounter.h"
#include "engine/Audio.h"
#include "engine/Events.h"
#include "engine/GameObject.h"
#include "engine/persist/TempDirectory.h"
#include "tests/engine/support/Probe.h"

namespace coretest {
namespace {

TEST(SteadyAllocations, RaisingAStaticEventAllocatesNothing) {
  engine::StaticEvent<int, const std::string&> event;
  int calls = 0;
  engine::SubscriptionId self = 0;
  event.Subscribe([&](int, const std::string&) { ++calls; });
  self = event.Subscribe([&](int v, const std::string&) {
    ++calls;
    if (v == 1) event.Unsubscribe(self);  // one that leaves while it runs
  });
  event.Subscribe([&](int, const std::string&) { ++calls; });
  const std::string text = "a text longer than a short string's inline storage";
  const long before = bench::threadAllocations;
  for (int i = 0; i < 3; ++i) event.Invoke(i, text);
  EXPECT_EQ(bench::threadAllocations - before, 0);
  EXPECT_EQ(calls, 8);
  EXPECT_EQ(event.Count(), 2u);
}

class SteadyAudio : public EngineTest {
 protected:
  SteadyAudio() : dir_("truckgame-steady-audio") { EXPECT_TRUE(engine.audio().RecordTo((dir_.path() / "mix.wav").string())); }
  engine::persist::TempDirectory dir_;
};

TEST_F(SteadyAudio, SourcesThatStopAndPlayAgainAllocateNothingOnceTheyHavePlayed) {
  std::vector<engine::AudioSource*> sources;
  for (const char* clip : {"horn", "engine", "indicator"}) {
    auto* s = Make(std::string("source-") + clip)->AddComponent<engine::AudioSource>();
    s->clip = engine.audio().Clip(clip);
    s->loop = true;
    sources.push_back(s);
  }
  // One round of starts and stops, so every list and buffer has its size.
  for (auto* s : sources) s->Play();
  Frames(2);
  for (auto* s : sources) s->Stop();
  Frames(2);

  int voices[10] = {};
  const long before = bench::threadAllocations;
  for (int round = 0; round < 10; ++round) {
    for (auto* s : sources) s->Play();
    Frames(2);
    voices[round] = engine.audio().voicesInUse();
    sources[static_cast<std::size_t>(round) % sources.size()]->Stop();
    Frames(2);
    for (auto* s : sources) s->Stop();
    Frames(2);
  }
  EXPECT_EQ(bench::threadAllocations - before, 0);
  for (int v : voices) EXPECT_EQ(v, 3);
  EXPECT_EQ(engine.audio().voicesInUse(), 0);
}

}  // namespace
}  // namespace coretest
