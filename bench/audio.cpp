// The mixer's cost per 10 ms block by voice count, and the synthesis of every clip at start-up.
// Rendering must not allocate: the counter below reports the allocations per block.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/AllocationCounter.h"
#include "engine/audio/Mixer.h"
#include "engine/audio/Synth.h"

namespace {

using namespace engine::audio;

const ClipBank& Bank() {
  static const ClipBank bank = SynthesiseClips([](std::string_view, float fallback) { return fallback; });
  return bank;
}

// Voices on every kind of clip, at different pitches (so every voice interpolates) and gains;
// all loop, so none drops out during the run.
void BM_MixBlock10ms(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  static Mixer mixer;  // large (the command ring): not on the stack
  std::vector<const ClipBuffer*> clips;
  for (const auto& [name, clip] : Bank()) clips.push_back(&clip);
  for (int i = 0; i < kMaxVoices; ++i) {
    VoiceCommand c;
    c.slot = static_cast<std::uint16_t>(i);
    if (i < voices) {
      c.clip = clips[i % clips.size()];
      c.generation = 1;
      c.gainLeft = 0.02f + 0.001f * i;
      c.gainRight = 0.03f;
      c.pitch = 0.7f + 0.01f * i;
      c.loop = true;
    }
    mixer.Send(c);
  }
  constexpr int kFrames = kSampleRate / 100;
  std::vector<std::int16_t> out(2 * kFrames);
  mixer.Render(out.data(), kFrames);
  const long before = bench::allocations.load();
  for (auto _ : state) {
    mixer.Render(out.data(), kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["allocs_per_block"] =
      static_cast<double>(bench::allocations.load() - before) / static_cast<double>(state.iterations());
  state.counters["voices_heard"] = mixer.activeVoices();
}
BENCHMARK(BM_MixBlock10ms)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_SynthesiseAllClips(benchmark::State& state) {
  std::size_t samples = 0;
  for (auto _ : state) {
    ClipBank bank = SynthesiseClips([](std::string_view, float fallback) { return fallback; });
    samples = 0;
    for (const auto& [name, clip] : bank) samples += clip.samples.size();
    benchmark::DoNotOptimize(samples);
  }
  state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_SynthesiseAllClips)->Unit(benchmark::kMillisecond);

}  // namespace
