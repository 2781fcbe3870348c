#pragma once
// Which advert a slot shows at each display offset, and the feed a build downloads. Pure
// functions of the records, so that the manager, its tests and its benchmarks share them.
#include <cstdint>
#include <optional>
#include <string_view>

#include "crosspromo/AdFeed.h"
#include "services/CrossPlatformManager.h"

namespace tg {

/// The position the slot shows at `offset` (before the check for too few distinct games):
/// the walk from the cursor over acceptable adverts, or, without `walk`, simply the advert
/// `offset` + 1 places after the cursor. -1 for a slot without adverts.
///
/// The walk takes candidates after the cursor in turn: never this game itself nor an inactive
/// advert, and no package twice; installed games are passed over until more than n candidates
/// were skipped. After 2n skips it falls back to the plain position.
int WalkSlotPosition(const AdSlotData& slot, int offset, bool walk, int letterBase = 97);

/// Distinct package names among the slot's active adverts that are not this game (installed
/// ones count).
int UniqueUsableAdCount(const AdSlotData& slot);

/// The letter shown at `offset`: 0 when there is no advert for it (the slot has too few
/// distinct games for that offset and the walk fell short).
char16_t SlotCharFor(int position, int offset, int uniqueUsable, int letterBase = 97);

/// Which of the two feed servers a build reads, and the feed number there.
struct FeedChoice {
  bool studioServer = true;  // false: the sibling brand's server
  int number = 0;
};
/// The feed of a build: by the active store, the portal's store, this game's package identifier
/// and the device class. None for the stores without house adverts.
std::optional<FeedChoice> ChooseFeed(AppStore store, PortalStore portalStore, std::string_view bundleId,
                                     Platform platform, std::string_view studioPrefix = "com.zelvo.");

}  // namespace tg
