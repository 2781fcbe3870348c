// Merging a downloaded feed with the data in force: cursors and picture state carried over by
// position, "updatetime" forcing a reload, random cursors for slots the held data lacks.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crosspromo/AdFeed.h"

namespace tg {
namespace {

const FeedContext kContext{FeedStore::GooglePlay, "com.zelvo.trucks", {}};

std::vector<FeedEntry> Entries(const std::vector<std::pair<std::string, std::int64_t>>& ids) {
  std::vector<FeedEntry> entries;
  for (const auto& [id, time] : ids) {
    entries.push_back(FeedEntry{true, id, "market://details?id=com.x." + id,
                                "https://h/uploads/adverts/" + id + ".png", time, true});
  }
  return entries;
}

/// Held data as a run leaves it: every picture loaded and cached.
std::vector<AdJsonFileData> Held(const std::vector<std::pair<std::string, std::int64_t>>& ids, std::int32_t cursor) {
  MergedFeed m = MergeFeed(Entries(ids), {}, 0, kContext, [](std::int32_t) { return 0; });
  int texture = 0;
  for (AdSlotData& slot : m.feed.slotInts) {
    slot.lastSlotId = cursor;
    for (AdData& ad : slot.advert) {
      ad.adTextureId = texture++;
      ad.isTextureReady = true;
      ad.isTextureFileCached = true;
      ad.lastUpdated = ad.newUpdateTime;
    }
  }
  return {m.feed};
}

TEST(AdMerge, UnchangedFeedKeepsPicturesAndCursors) {
  const auto ids = std::vector<std::pair<std::string, std::int64_t>>{{"1a", 5}, {"1b", 6}, {"2a", 7}};
  const std::vector<AdJsonFileData> held = Held(ids, 1);
  int draws = 0;
  const MergedFeed m = MergeFeed(Entries(ids), held, 0, kContext, [&](std::int32_t) { return ++draws, 0; });
  ASSERT_FALSE(m.error);
  EXPECT_FALSE(m.needsRefresh);
  EXPECT_EQ(draws, 0);
  EXPECT_EQ(m.feed, held[0]);
}

TEST(AdMerge, RaisedUpdateTimeOrMovedAdvertNeedsItsPictureAgain) {
  const std::vector<AdJsonFileData> held = Held({{"1a", 5}, {"1b", 6}}, 1);
  struct Case {
    std::vector<std::pair<std::string, std::int64_t>> ids;
    std::vector<bool> kept;  // per advert of slot 1, in the new order
  };
  const std::vector<Case> cases = {
      {{{"1a", 6}, {"1b", 6}}, {false, true}},   // raised
      {{{"1a", 4}, {"1b", 6}}, {true, true}},    // lowered: the held picture is newer
      {{{"1b", 6}, {"1a", 5}}, {false, false}},  // swapped: positions decide, and each picture is another's
      {{{"1a", 5}, {"1b", 6}, {"1c", 1}}, {true, true, false}},  // added
  };
  for (const Case& c : cases) {
    const MergedFeed m = MergeFeed(Entries(c.ids), held, 0, kContext, [](std::int32_t) { return 0; });
    ASSERT_FALSE(m.error);
    const AdSlotData& slot = m.feed.slotInts[0];
    EXPECT_EQ(slot.lastSlotId, 1);
    bool any = false;
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      SCOPED_TRACE(fmt::format("{} at {}", c.ids[i].first, i));
      const AdData& ad = slot.advert[i];
      EXPECT_EQ(ad.newUpdateTime, c.ids[i].second);
      if (c.kept[i]) {
        EXPECT_EQ(ad.adTextureId, held[0].slotInts[0].advert[i].adTextureId);
        EXPECT_TRUE(ad.isTextureReady && ad.isTextureFileCached);
      } else {
        any = true;
        EXPECT_EQ(ad.adTextureId, -1);
        EXPECT_FALSE(ad.isTextureReady || ad.isTextureFileCached);
        EXPECT_EQ(ad.lastUpdated, 0);
      }
    }
    EXPECT_EQ(m.needsRefresh, any);
  }
}

TEST(AdMerge, AnotherPictureAddressAtTheSamePlaceIsANewPicture) {
  std::vector<AdJsonFileData> held = Held({{"1a", 5}}, 0);
  std::vector<FeedEntry> entries = Entries({{"1a", 5}});
  entries[0].imgUrl = "https://h/uploads/adverts/other.png";
  EXPECT_TRUE(MergeFeed(entries, held, 0, kContext, [](std::int32_t) { return 0; }).needsRefresh);
  // The same address over plain http is the same picture.
  entries[0].imgUrl = "http://h/uploads/adverts/1a.png";
  held[0].slotInts[0].advert[0].imgUrl = "https://h/uploads/adverts/1a.png";
  const MergedFeed m = MergeFeed(entries, held, 0, kContext, [](std::int32_t) { return 0; });
  EXPECT_FALSE(m.needsRefresh);
  EXPECT_TRUE(m.feed.slotInts[0].advert[0].isTextureReady);
}

TEST(AdMerge, HeldAdvertWithoutTimeIsNeverTrusted) {
  std::vector<AdJsonFileData> held = Held({{"1a", 0}}, 0);
  const MergedFeed m = MergeFeed(Entries({{"1a", 0}}), held, 0, kContext, [](std::int32_t) { return 0; });
  EXPECT_TRUE(m.needsRefresh);
  EXPECT_FALSE(m.feed.slotInts[0].advert[0].isTextureReady);
}

TEST(AdMerge, SlotsTheHeldDataLacksGetRandomCursors) {
  const std::vector<AdJsonFileData> held = Held({{"1a", 5}, {"1b", 5}}, 1);
  std::vector<std::int32_t> bounds;
  const auto entries = Entries({{"1a", 5}, {"1b", 5}, {"1c", 5}, {"2a", 1}, {"3a", 1}, {"3b", 1}});
  const MergedFeed m = MergeFeed(entries, held, 0, kContext, [&](std::int32_t bound) {
    bounds.push_back(bound);
    return bound - 1;
  });
  ASSERT_FALSE(m.error);
  // Every slot is drawn again, the held one included; a slot of one advert gets 0 without a draw.
  EXPECT_EQ(bounds, (std::vector<std::int32_t>{2, 1}));
  EXPECT_EQ(m.feed.slotInts[0].lastSlotId, 1);
  EXPECT_EQ(m.feed.slotInts[1].lastSlotId, 0);
  EXPECT_EQ(m.feed.slotInts[2].lastSlotId, 0);

  // Another feed id has no held record at all.
  bounds.clear();
  const MergedFeed other = MergeFeed(entries, held, 1, kContext, [&](std::int32_t b) { return bounds.push_back(b), 0; });
  EXPECT_EQ(bounds, (std::vector<std::int32_t>{2, 1}));
  EXPECT_TRUE(other.needsRefresh);
}

TEST(AdMerge, RefusedEntryStopsTheMerge) {
  const std::vector<AdJsonFileData> held = Held({{"1a", 5}}, 0);
  const MergedFeed m = MergeFeed(Entries({{"1a", 5}, {"1ab", 5}}), held, 0, kContext, [](std::int32_t) { return 0; });
  ASSERT_TRUE(m.error);
  EXPECT_EQ(m.error->crashReport, "IAS failed to parse slot char from '1ab'");
}

}  // namespace
}  // namespace tg
