// What a house-advert feed costs to check and turn into slots and adverts, for feeds of 10, 100
// and 1000 adverts (ten adverts a slot, letters a to j), as a download does before committing.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "crosspromo/AdFeed.h"

namespace tg {
namespace {

std::string FeedOf(int adverts) {
  std::string body = "{\"slots\":[";
  for (int i = 0; i < adverts; ++i) {
    const std::string id = fmt::format("{}{}", i / 10 + 1, static_cast<char>('a' + i % 10));
    if (i > 0) body += ',';
    body += fmt::format(R"({{"slotid":"{}","updatetime":{},"active":{},)"
                        R"("adurl":"market://details?id=com.zelvo.game{}&referrer=utm_source%3Dhouse",)"
                        R"("imgurl":"http://cdn.zelvo.example/uploads/adverts/game{}_banner.png?v={}"}})",
                        id, 1700000000 + i, i % 7 != 0 ? "true" : "false", i, i, i);
  }
  return body + "]}";
}

void BM_ParseFeed(benchmark::State& state) {
  const std::string body = FeedOf(static_cast<int>(state.range(0)));
  const FeedContext context{FeedStore::GooglePlay, "com.zelvo.trucks", {"com.zelvo.game3", "com.rodovidirezu.x"}};
  for (auto _ : state) {
    ParsedFeed parsed = ParseFeedBody(body);
    BuiltFeed built = BuildFeed(parsed.entries, context);
    benchmark::DoNotOptimize(built.feed.slotInts.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_ParseFeed)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tg
