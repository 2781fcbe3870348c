// What a house-advert feed costs to check and turn into slots and adverts, for feeds of 10, 100
// and 1000 adverts (ten adverts a slot, letters a to j), as a download does before committing;
// restoring the saved data at start-up; and the slot logic of a rotation.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "crosspromo/AdFeed.h"
#include "crosspromo/AdSlots.h"
#include "crosspromo/AdSnapshot.h"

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

// The two steps of the above apart: reading the body into entries, directly and through the JSON
// library's document.
void BM_ReadFeedBody(benchmark::State& state) {
  const std::string body = FeedOf(static_cast<int>(state.range(0)));
  const bool direct = state.range(1) != 0;
  for (auto _ : state) {
    ParsedFeed parsed = direct ? ParseFeedBody(body) : ParseFeedBodyWithDocument(body);
    benchmark::DoNotOptimize(parsed.entries.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadFeedBody)->Args({1000, 1})->Args({1000, 0})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tg

namespace tg {
namespace {

/// The data a run saves after downloading a feed of `adverts` adverts (pictures cached).
std::vector<AdJsonFileData> HeldData(int adverts) {
  const ParsedFeed parsed = ParseFeedBody(FeedOf(adverts));
  const FeedContext context{FeedStore::GooglePlay, "com.zelvo.trucks", {}};
  BuiltFeed built = BuildFeed(parsed.entries, context);
  for (AdSlotData& slot : built.feed.slotInts)
    for (AdData& ad : slot.advert) ad.isTextureFileCached = true;
  return {built.feed};
}

// Reading the saved data back at start-up: Base64, the versioned document, the records.
void BM_RestoreSnapshot(benchmark::State& state) {
  const EncodedSnapshot saved = EncodeSnapshot(HeldData(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    DecodedSnapshot restored = DecodeSnapshot(*saved.text);
    benchmark::DoNotOptimize(restored.feeds->data());
  }
  state.counters["text_bytes"] = static_cast<double>(saved.text->size());
}
BENCHMARK(BM_RestoreSnapshot)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

/// One slot of `n` adverts: every seventh inactive, every fifth an installed game, the first this
/// game itself.
AdSlotData SlotOf(int n) {
  AdSlotData slot{1, {}, 0};
  for (int i = 0; i < n; ++i) {
    AdData ad;
    ad.slotChar = static_cast<char16_t>(97 + i);
    ad.packageName = fmt::format("com.zelvo.game{}", i);
    ad.isActive = i % 7 != 3;
    ad.isInstalled = i % 5 == 1;
    ad.isSelf = i == 0;
    slot.advert.push_back(ad);
  }
  return slot;
}

// A rotation: the walk for offset 0 from the cursor, and the cursor moved onto its advert.
void BM_RotateSlot(benchmark::State& state) {
  AdSlotData slot = SlotOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const char16_t shown = SlotCharFor(WalkSlotPosition(slot, 0, true), 0, 0);
    slot.lastSlotId = shown - 97;
    benchmark::DoNotOptimize(slot.lastSlotId);
  }
}
BENCHMARK(BM_RotateSlot)->Arg(4)->Arg(100)->Unit(benchmark::kNanosecond);

// What a menu's readiness check asks for the third offset: the walk over three games and the
// count of distinct games.
void BM_ChooseThirdOffset(benchmark::State& state) {
  AdSlotData slot = SlotOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const char16_t shown = SlotCharFor(WalkSlotPosition(slot, 2, true), 2, UniqueUsableAdCount(slot));
    benchmark::DoNotOptimize(shown);
    slot.lastSlotId = (slot.lastSlotId + 1) % static_cast<std::int32_t>(slot.advert.size());
  }
}
BENCHMARK(BM_ChooseThirdOffset)->Arg(4)->Arg(100)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace tg
