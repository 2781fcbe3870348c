// Which advert a slot shows at each display offset, the rotation, and the feed a build reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crosspromo/AdSlots.h"

namespace tg {
namespace {

// Checks which advert letter a slot shows at each display offset, how a rotation moves the cursor,
// and which numbered feed a store, bundle and platform select. The slot tests describe adverts as
// rows, Slot turns them into lettered slot data, and Shown chains the walk, the count of usable
// games and the final choice of letter. The cursor in lastSlotId is the state that links one
// display to the next: counting starts one past it, and Rotate writes the letter shown at offset 0
// back into it. Rows may leave out trailing flags, because the defaults describe a usable game.
struct Ad {
  std::string package;
  bool active = true;
  bool installed = false;
  bool self = false;
};

// Letters follow the index, so the advert at position 2 is 'c'. Rotate depends on this when it
// turns a letter back into a cursor with letter - 97.
AdSlotData Slot(const std::vector<Ad>& ads, std::int32_t cursor) {
  AdSlotData slot{1, {}, cursor};
  for (std::size_t i = 0; i < ads.size(); ++i) {
    AdData ad;
    ad.slotChar = static_cast<char16_t>('a' + i);
    ad.packageName = ads[i].package;
    ad.isActive = ads[i].active;
    ad.isInstalled = ads[i].installed;
    ad.isSelf = ads[i].self;
    slot.advert.push_back(ad);
  }
  return slot;
}

// Yields 0 rather than a letter when the offset has no advert, so callers must not treat the
// result as a letter unchecked.
char16_t Shown(const AdSlotData& slot, int offset, bool walk = true) {
  return SlotCharFor(WalkSlotPosition(slot, offset, walk), offset, UniqueUsableAdCount(slot));
}

/// Moves the cursor onto what offset 0 shows, as a rotation does.
void Rotate(AdSlotData& slot) { slot.lastSlotId = Shown(slot, 0) - 97; }

TEST(AdSlots, FourAdvertsWithTwoInactive) {
  // a and c two different usable games, b and d inactive, cursor 0.
  AdSlotData slot = Slot({{"com.g.a"}, {"com.g.b", false}, {"com.g.c"}, {"com.g.d", false}}, 0);
  // Counting starts at (0 + 0 + 1) mod 4 = 1, the inactive b, and one skip reaches c.
  EXPECT_EQ(Shown(slot, 0), u'c');
  // Offset 1 starts at position 2, but c is already shown at offset 0. The walk passes c and the
  // inactive d and wraps round to a.
  EXPECT_EQ(Shown(slot, 1), u'a');
  // No third game: the walk ends after 8 skips, (2 + 8 + 0 + 1) mod 4 = 3, the inactive d.
  EXPECT_EQ(WalkSlotPosition(slot, 2, true), 3);
  EXPECT_EQ(Shown(slot, 2), u'd');
  EXPECT_EQ(UniqueUsableAdCount(slot), 2);

  // 'c' - 97 stores cursor 2. The next walk starts at position 3, passes the inactive d and lands
  // on a, so the two usable games alternate.
  Rotate(slot);
  EXPECT_EQ(slot.lastSlotId, 2);
  EXPECT_EQ(Shown(slot, 0), u'a');
}

TEST(AdSlots, InstalledGamesArePassedOverWhileOthersAreThere) {
  AdSlotData slot = Slot({{"com.g.a"}, {"com.g.b", true, true}, {"com.g.c"}}, 0);
  EXPECT_EQ(Shown(slot, 0), u'c');
  // Position 2 holds c, which offset 0 already shows, so the walk wraps to a and never has to fall
  // back on the installed b.
  EXPECT_EQ(Shown(slot, 1), u'a');
  // Only once more than n were skipped does an installed game count.
  AdSlotData allInstalled = Slot({{"com.g.a", true, true}, {"com.g.b", true, true}, {"com.g.c", true, true}}, 0);
  const char16_t shown = Shown(allInstalled, 0);
  EXPECT_NE(shown, 0);
  EXPECT_EQ(shown, u'c');  // skipped b, c, a, b (4 > 3), then c
}

TEST(AdSlots, NeitherThisGameNorARepeatIsTaken) {
  AdSlotData slot = Slot({{"com.g.self", true, false, true}, {"com.g.x"}, {"com.g.x"}, {"com.g.y"}}, 0);
  EXPECT_EQ(Shown(slot, 0), u'b');
  EXPECT_EQ(Shown(slot, 1), u'd');  // c repeats b's package
  // The two distinct usable packages are those of b and d; this game's own entry and the repeat in
  // c do not add to the count.
  EXPECT_EQ(UniqueUsableAdCount(slot), 2);
}

TEST(AdSlots, AllInactiveFallsBackToThePlainPosition) {
  AdSlotData slot = Slot({{"a", false}, {"b", false}, {"c", false}}, 1);
  for (int k = 0; k < 3; ++k) {
    // With three adverts the walk gives up after 2 * 3 = 6 skips, a whole number of rounds, so the
    // skips cancel out and the plain (offset + cursor + 1) mod 3 remains.
    EXPECT_EQ(WalkSlotPosition(slot, k, true), (k + 1 + 1) % 3) << k;
  }
  // Offset 2 without a single usable game still names a letter: position 1 is not before k - 1.
  EXPECT_EQ(Shown(slot, 2), u'a' + (2 + 1 + 1) % 3);
}

TEST(AdSlots, TooFewGamesForAnOffsetGiveNoAdvert) {
  // Three adverts, all inactive but one: offset 3 lands on position 0, before offset - 1.
  AdSlotData slot = Slot({{"a"}, {"b", false}, {"c", false}}, 2);
  const int position = WalkSlotPosition(slot, 3, true);
  EXPECT_EQ(position, (3 + 6 + 2 + 1) % 3);
  // Position 0 is before 3 - 1 = 2 and only one game is usable, so the answer is 0 instead of a
  // repeated advert.
  EXPECT_EQ(Shown(slot, 3), 0);
}

TEST(AdSlots, WithoutTheWalkTheOffsetCountsFromTheCursor) {
  AdSlotData slot = Slot({{"a"}, {"b", false}, {"c"}, {"d"}}, 1);
  EXPECT_EQ(Shown(slot, 0, false), u'c');
  EXPECT_EQ(Shown(slot, 1, false), u'd');
  // (2 + 1 + 1) mod 4 = 0 wraps to a. Position 0 is before offset - 1 here too, yet a letter comes
  // back, because three usable games are enough for offset 2.
  EXPECT_EQ(Shown(slot, 2, false), u'a');
}

TEST(AdSlots, CursorsOutOfRangeStayInsideTheSlot) {
  // -97 is what Rotate stores when nothing was shown, as 0 - 97. The C++ remainder keeps the sign,
  // so (1 - 97 + 1) % 3 is -2, and a negative cursor needs correcting before it can index the
  // adverts.
  for (std::int32_t cursor : {-97, -1, 7, 1000}) {
    AdSlotData slot = Slot({{"a"}, {"b"}, {"c"}}, cursor);
    for (int k = 0; k < 3; ++k) {
      const int p = WalkSlotPosition(slot, k, true);
      EXPECT_GE(p, 0) << cursor;
      EXPECT_LT(p, 3) << cursor;
    }
  }
  // An empty slot has no position at all: -1 stands for that, and SlotCharFor has to turn it into
  // 0 without indexing anything.
  EXPECT_EQ(WalkSlotPosition(AdSlotData{}, 0, true), -1);
  EXPECT_EQ(SlotCharFor(-1, 0, 0), 0);
}

TEST(AdSlots, FeedPerStoreAndDevice) {
  struct Case {
    AppStore store;
    PortalStore portal;
    const char* bundle;
    Platform platform;
    bool has;
    bool studio;
    int number;
  };
  // On Google Play both the bundle and the platform change the number. The portal rows depend on
  // the portal alone, and several portal values share one feed, such as the three that give 13.
  const Case cases[] = {
      {AppStore::GooglePlay, PortalStore::UNKNOWN, "com.zelvo.trucks", Platform::Standard, true, true, 1},
      {AppStore::GooglePlay, PortalStore::UNKNOWN, "com.zelvo.trucks", Platform::TV, true, true, 6},
      {AppStore::GooglePlay, PortalStore::UNKNOWN, "com.other.game", Platform::Standard, true, false, 4},
      {AppStore::GooglePlay, PortalStore::UNKNOWN, "com.other.game", Platform::TV, true, false, 8},
      {AppStore::AmazonAppStore, PortalStore::UNKNOWN, "com.other.game", Platform::TV, true, true, 2},
      {AppStore::Portal, PortalStore::SAMSUNGGALAXYSTORE, "x", Platform::Standard, true, true, 11},
      {AppStore::Portal, PortalStore::ONESTORE, "x", Platform::Standard, true, true, 12},
      {AppStore::Portal, PortalStore::XIAOMI, "x", Platform::Standard, true, true, 13},
      {AppStore::Portal, PortalStore::XIAOMISTORE, "x", Platform::Standard, true, true, 13},
      {AppStore::Portal, PortalStore::XIAOMISTORECN, "x", Platform::Standard, true, true, 13},
      {AppStore::Portal, PortalStore::HUAWEI, "x", Platform::Standard, true, true, 14},
      {AppStore::Portal, PortalStore::QOOAPP, "x", Platform::Standard, true, true, 15},
      {AppStore::Portal, PortalStore::JIOGAMESSTORE, "x", Platform::Standard, true, true, 16},
      {AppStore::Portal, PortalStore::JIO, "x", Platform::Standard, true, true, 16},
      {AppStore::Portal, PortalStore::UPTODOWN, "x", Platform::Standard, true, true, 17},
      {AppStore::Portal, PortalStore::LEGIONREALM, "x", Platform::Standard, true, true, 18},
      {AppStore::Portal, PortalStore::APPTUTTI, "x", Platform::Standard, true, true, 19},
      {AppStore::Portal, PortalStore::SHAREIT, "x", Platform::Standard, true, true, 20},
      {AppStore::Portal, PortalStore::UNKNOWN, "x", Platform::Standard, false, false, 0},
      {AppStore::Portal, PortalStore::PORTALSANDBOX, "x", Platform::Standard, false, false, 0},
      {AppStore::Portal, PortalStore::HTC, "x", Platform::Standard, false, false, 0},
      {AppStore::Portal, PortalStore::TPAY, "x", Platform::Standard, false, false, 0},
  };
  for (const Case& c : cases) {
    const auto feed = ChooseFeed(c.store, c.portal, c.bundle, c.platform);
    SCOPED_TRACE(std::string(c.bundle) + " " + std::to_string(static_cast<int>(c.portal)));
    // A mismatch stops the whole test here, so the optional is never read when it is empty. For
    // rows without a feed, the studio and number columns are not compared.
    ASSERT_EQ(feed.has_value(), c.has);
    if (!feed) continue;
    EXPECT_EQ(feed->studioServer, c.studio);
    EXPECT_EQ(feed->number, c.number);
  }
}

}  // namespace
}  // namespace tg
