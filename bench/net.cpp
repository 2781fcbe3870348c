// Web requests, pictures and the main-thread queue: a small HTTPS GET on loopback, decoding a
// 512x512 PNG, posting and draining queued actions, raising a thread-safe event.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <optional>

#include "engine/Engine.h"
#include "engine/Events.h"
#include "engine/MainThreadQueue.h"
#include "engine/net/WebRequest.h"
#include "engine/render/Texture2D.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TestPictures.h"

namespace {

// One GET of a 1 KB text from a local HTTPS server, from the request to its callback, frames
// run back to back (a new TLS connection each time: the server closes after one request).
void BM_HttpsGetLoopback(benchmark::State& state) {
  testsupport::HttpsTestServer server;
  server.ServeText("/feed.json", std::string(1024, 'f'));
  std::string error;
  engine::WebRequests::SetExtraCaFile(server.caFile(), error);
  engine::Engine eng;
  eng.AddModule(std::make_unique<engine::WebRequests>());
  engine::WebRequests* web = engine::WebRequests::Of(eng);
  // The process's CPU time includes the server's threads; the main thread's own is what a frame
  // pays for the transfers (TLS set-up and handshake included).
  auto threadCpu = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
  };
  double cpuStart = threadCpu();
  for (auto _ : state) {
    bool done = false;
    engine::WebRequest r = web->GetText(server.Url("/feed.json"), [&](const engine::WebResponse& x) {
      done = true;
      if (!x.ok()) state.SkipWithError(x.error.c_str());
    });
    while (!done) {
      eng.RunFrame(1.0 / 60);
      if (!done) web->PaceUntil(std::chrono::steady_clock::now() + std::chrono::microseconds(200));
    }
  }
  state.counters["main_thread_cpu_ms"] = (threadCpu() - cpuStart) * 1e3 / static_cast<double>(state.iterations());
  engine::WebRequests::SetExtraCaFile({}, error);
}
BENCHMARK(BM_HttpsGetLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngDecode512(benchmark::State& state) {
  auto png = testsupport::EncodePng(512, 512, testsupport::PatternPixels(512, 512));
  for (auto _ : state) {
    engine::DecodedPicture p = engine::DecodePicture(png);
    benchmark::DoNotOptimize(p.texture);
  }
  state.counters["png_bytes"] = static_cast<double>(png.size());
}
BENCHMARK(BM_PngDecode512)->Unit(benchmark::kMillisecond);

// Posting N actions and draining them once; the figure per action is items_per_second's inverse.
void BM_QueuePostDrain(benchmark::State& state) {
  const bool owned = state.range(1) != 0;
  const auto n = static_cast<int>(state.range(0));
  auto token = std::make_shared<engine::LifeToken>();
  int ran = 0;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      if (owned)
        engine::MainThreadQueue::Post(token, [&ran] { ++ran; });
      else
        engine::MainThreadQueue::Post([&ran] { ++ran; });
    }
    engine::MainThreadQueue::Drain();
  }
  benchmark::DoNotOptimize(ran);
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_action"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_QueuePostDrain)->Args({1000, 0})->Args({1000, 1})->ArgNames({"actions", "owned"})->Unit(benchmark::kMicrosecond);

void BM_AtomicEventRaise(benchmark::State& state) {
  engine::AtomicEvent<int> event;
  long sum = 0;
  for (int i = 0; i < state.range(0); ++i) event.Subscribe([&sum](int v) { sum += v; });
  for (auto _ : state) event.Invoke(1);
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_AtomicEventRaise)->Arg(4)->Unit(benchmark::kNanosecond);

}  // namespace
