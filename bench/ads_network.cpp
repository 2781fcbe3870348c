// The simulated advertising network's cost on the main thread: the per-frame tick with nothing
// due (every frame of every run pays it), with answers waiting that are not due yet, and one load
// answered from the network's worker thread, start to finish.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/Worker.h"
#include "sdk/ads/MobileAds.h"
#include "sdk/ads/SimulatedNetwork.h"

namespace {

using namespace sdk::ads;

void UseFastSettings() {
  engine::Worker::SetDefaultMode(engine::Worker::Mode::Gated);
  SimulatedNetwork::Reset();
  std::string error;
  SimulatedNetwork::Configure(*NetworkSettings::Parse(R"({"units": {"default": {"delay": 1}}})", error));
}

void BM_NetworkTickIdle(benchmark::State& state) {
  UseFastSettings();
  double now = 0;
  for (auto _ : state) SimulatedNetwork::Tick(now += 0.016);
  SimulatedNetwork::Reset();
}
BENCHMARK(BM_NetworkTickIdle);

void BM_NetworkTickWaiting(benchmark::State& state) {
  UseFastSettings();
  std::vector<std::unique_ptr<InterstitialAd>> ads;
  SimulatedNetwork::SetLoadDelay(1e9);
  for (int i = 0; i < state.range(0); ++i) {
    ads.push_back(std::make_unique<InterstitialAd>("unit"));
    ads.back()->LoadAd(AdRequest::Builder().Build());
  }
  double now = 0;
  for (auto _ : state) SimulatedNetwork::Tick(now += 0.016);
  ads.clear();
  SimulatedNetwork::Reset();
}
BENCHMARK(BM_NetworkTickWaiting)->Arg(1)->Arg(100);

void BM_LoadAnsweredFromTheWorker(benchmark::State& state) {
  UseFastSettings();
  InterstitialAd ad("unit");
  long loaded = 0;
  ad.OnAdLoaded += [&] { ++loaded; };
  double now = 0;
  AdRequest request = AdRequest::Builder().AddExtra("npa", "1").Build();
  for (auto _ : state) {
    ad.LoadAd(request);
    SimulatedNetwork::Tick(now += 1);
    SimulatedNetwork::worker().DeliverAll();
  }
  if (loaded != static_cast<long>(state.iterations())) state.SkipWithError("a load was not answered");
  SimulatedNetwork::Reset();
}
// Every load is recorded, so the run is bounded to keep the record small.
BENCHMARK(BM_LoadAnsweredFromTheWorker)->Iterations(20000);

}  // namespace
