/*
 * Works out which advert of a slot shows at a display offset, and which feed a build reads. Both
 * answers depend on the arguments alone; nothing is stored here. A slot is read as a ring of
 * letters: the walk yields a position in the ring, the count of distinct games tells whether that
 * position may be used, and the last step turns it into a letter, with 0 for no advert.
 */
#include "crosspromo/AdSlots.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace tg {
namespace {

// Remainder that stays in 0..n-1 for a negative value too: -1 with n = 4 gives 3, where % alone
// gives -1. n must be above 0.
int FloorMod(long long value, int n) {
  const long long m = value % n;
  return static_cast<int>(m < 0 ? m + n : m);
}

}  // namespace

int WalkSlotPosition(const AdSlotData& slot, int offset, bool walk, int letterBase) {
  const int n = static_cast<int>(slot.advert.size());
  if (n == 0) return -1;
  const long long cursor = slot.lastSlotId;
  long long skipped = 0;
  if (walk && offset >= 0) {
    // Package names taken so far; a walk takes at most offset + 1 of them.
    std::vector<const std::string*> taken;
    // `accepted` counts adverts taken before the wanted one and `skipped` those passed over.
    // Example with 4 adverts, cursor 0, offset 0: 'b' is tried first; if it is this game, skipped
    // becomes 1, 'c' is accepted, and the return gives (0 + 1 + 0 + 1) % 4 = 2, which is 'c'.
    long long accepted = 0;
    while (skipped < 2LL * n) {
      const int p = static_cast<int>(std::llabs(accepted + 1 + skipped + cursor) % n);
      // The candidate is found by letter, not by index, so a gap in the letters counts as a skip.
      const AdData* candidate = FindAdvert(slot, static_cast<char16_t>(letterBase + p));
      bool skip = candidate == nullptr;
      if (!skip) {
        bool repeat = false;
        for (const std::string* name : taken) repeat = repeat || *name == candidate->packageName;
        if (candidate->isSelf || !candidate->isActive) {
          skip = true;
        } else if (skipped <= n) {
          skip = candidate->isInstalled || repeat;
        } else {
          skip = repeat;
        }
      }
      if (skip) {
        ++skipped;
        continue;
      }
      taken.push_back(&candidate->packageName);
      if (accepted + 1 > offset) break;
      ++accepted;
    }
  }
  // After a completed walk this is the position of the advert taken last. After 2n skips the
  // multiple of n drops out, which leaves the plain position.
  return FloorMod(offset + skipped + cursor + 1, n);
}

int UniqueUsableAdCount(const AdSlotData& slot) {
  std::vector<std::string_view> names;
  names.reserve(slot.advert.size());
  for (const AdData& ad : slot.advert)
    if (ad.isActive && !ad.isSelf) names.emplace_back(ad.packageName);
  // std::unique merges only neighbours, so equal names must be sorted together first. The views
  // borrow from the slot's strings, which saves copying them.
  std::sort(names.begin(), names.end());
  return static_cast<int>(std::unique(names.begin(), names.end()) - names.begin());
}

char16_t SlotCharFor(int position, int offset, int uniqueUsable, int letterBase) {
  if (position < 0) return 0;
  // Example: with 2 distinct games at offset 3, position 1 gives 0, since 1 < 2, but position 2
  // still gives 'c'.
  if (uniqueUsable < offset && position < offset - 1) return 0;
  return static_cast<char16_t>(letterBase + position);
}

std::optional<FeedChoice> ChooseFeed(AppStore store, PortalStore portalStore, std::string_view bundleId,
                                     Platform platform, std::string_view studioPrefix) {
  const bool tv = platform == Platform::TV;
  switch (store) {
    case AppStore::GooglePlay:
      // The prefix counts wherever it occurs in the identifier, not just at its start. The TV
      // variant exists only in this branch; the other stores ignore the device class.
      if (bundleId.find(studioPrefix) != std::string_view::npos) return FeedChoice{true, tv ? 6 : 1};
      return FeedChoice{false, tv ? 8 : 4};
    case AppStore::AmazonAppStore:
      return FeedChoice{true, 2};
    case AppStore::Portal:
      break;
  }
  switch (portalStore) {
    case PortalStore::SAMSUNGGALAXYSTORE: return FeedChoice{true, 11};
    case PortalStore::ONESTORE: return FeedChoice{true, 12};
    case PortalStore::XIAOMI:
    case PortalStore::XIAOMISTORE:
    case PortalStore::XIAOMISTORECN: return FeedChoice{true, 13};
    case PortalStore::HUAWEI: return FeedChoice{true, 14};
    case PortalStore::QOOAPP: return FeedChoice{true, 15};
    case PortalStore::JIOGAMESSTORE:
    case PortalStore::JIO: return FeedChoice{true, 16};
    case PortalStore::UPTODOWN: return FeedChoice{true, 17};
    case PortalStore::LEGIONREALM: return FeedChoice{true, 18};
    case PortalStore::APPTUTTI: return FeedChoice{true, 19};
    case PortalStore::SHAREIT: return FeedChoice{true, 20};
    case PortalStore::UNKNOWN:
    case PortalStore::PORTALSANDBOX:
    case PortalStore::HTC:
    case PortalStore::TPAY: break;
  }
  return std::nullopt;
}

}  // namespace tg
