// The advert manager: raising one of its static events with 1, 10 and 100 subscribers (reported
// per subscriber), subscribing and unsubscribing from 8 threads at once, and the main thread's
// frame with and without a manager whose every slot is busy.
#include <benchmark/benchmark.h>

#include <atomic>

#include "ads/AdEvent.h"
#include "ads/AdMob_Manager.h"
#include "content/Launch.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Worker.h"
#include "engine/persist/TempDirectory.h"
#include "sdk/ads/SimulatedNetwork.h"

namespace {

void BM_AdEventRaise(benchmark::State& state) {
  tg::AdEvent<> event;
  long calls = 0;
  for (int i = 0; i < state.range(0); ++i) event.Subscribe([&calls] { ++calls; });
  for (auto _ : state) {
    event.Invoke();
    benchmark::DoNotOptimize(calls);
  }
  // items/s: subscribers called per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AdEventRaise)->Arg(1)->Arg(10)->Arg(100);

// One subscribe and one unsubscribe per iteration and thread; the event already holds the
// subscribers of a few screens.
tg::AdEvent<>& ContendedEvent() {
  static tg::AdEvent<> event;
  return event;
}
void BM_AdEventSubscribeUnsubscribe(benchmark::State& state) {
  tg::AdEvent<>& event = ContendedEvent();
  if (state.thread_index() == 0)
    for (int i = 0; i < 4; ++i) event.Subscribe([] {}, &event);
  for (auto _ : state) {
    auto id = event.Subscribe([] {});
    event.Unsubscribe(id);
  }
  if (state.thread_index() == 0) event.UnsubscribeOwner(&event);
}
BENCHMARK(BM_AdEventSubscribeUnsubscribe)->Threads(1)->Threads(8)->UseRealTime();

// A frame of an engine holding only the manager (range 1) or nothing (range 0). With range 1
// every slot of the four formats is busy: four slots per format, each either loading an advert
// that never answers or waiting for its next retry.
void BM_FrameWithBusyManager(benchmark::State& state) {
  engine::persist::TempDirectory data("truckgame-bench-ads");
  auto engine = content::Launch(data.path());
  using sdk::ads::SimulatedNetwork;
  auto settings = SimulatedNetwork::Settings();
  settings.initDelay = 0;
  settings.adapters = sdk::ads::NetworkSettings::DefaultAdapters();
  SimulatedNetwork::Configure(settings);
  auto frame = [&] {
    engine::Worker::DeliverAllWorkers();
    engine->RunFrame(1.0 / 60);
  };
  tg::AdMob_Manager* manager = nullptr;
  if (state.range(0)) {
    engine::GameObject* object = engine->CreateGameObject("AdMob_Manager");
    object->SetActive(false);
    manager = object->AddComponent<tg::AdMob_Manager>();
    tg::PlatformAdData& ids = manager->platformAdData.AndroidAdData;
    for (auto* groups : {&ids.interstitialFloorData, &ids.bannerFloorData, &ids.rewardFloorData,
                         &ids.rewardedInterstitialFloorData})
      for (int slot = 0; slot < 4; ++slot) groups->push_back({{"unit-high", "unit-all"}});
    object->SetActive(true);
    // The first loads fail quickly, so that retries are waiting; every later load hangs.
    for (auto format : {sdk::ads::AdFormat::Interstitial, sdk::ads::AdFormat::Banner, sdk::ads::AdFormat::Rewarded,
                        sdk::ads::AdFormat::RewardedInterstitial})
      SimulatedNetwork::SetFill(format, false);
    SimulatedNetwork::SetLoadDelay(0.01);
    for (int i = 0; i < 120; ++i) frame();
    SimulatedNetwork::SetLoadDelay(1e9);
    for (int slot = 0; slot < 4; ++slot) {
      manager->LoadInterstitialAd(false, true, slot);
      manager->LoadRewardAd(false, slot);
      manager->LoadRewardedInterstitialAd(false, slot);
      manager->LoadBannerAd(tg::AdSize::Banner(), tg::AdPosition::Bottom, false, slot);
    }
    for (int i = 0; i < 10; ++i) frame();
    if (!manager->isAdMobInitialized()) state.SkipWithError("the manager did not initialise");
  }
  for (auto _ : state) frame();
  if (manager) {
    int loading = 0;
    for (int slot = 0; slot < 4; ++slot)
      loading += manager->intIsLoading()[slot] + manager->rewardIsLoading()[slot] +
                 manager->rewardedIntIsLoading()[slot] + manager->bannerIsLoading()[slot];
    state.counters["loading_slots"] = loading;
    state.counters["requests"] = static_cast<double>(SimulatedNetwork::RequestCount(std::nullopt));
  }
  engine.reset();
  tg::AdMob_Manager::ResetStatics();
}
BENCHMARK(BM_FrameWithBusyManager)->Arg(0)->Arg(1);

}  // namespace
