#pragma once
// A garage purchase touches two save files: the bought item goes into the truck's file and the
// new cash (and, for a truck, the selection) into "PlayerData.bytes". Each file's commit is
// atomic on its own, but a kill between the two would leave the item bought and the cash not
// taken, or the reverse. The journal makes the pair one unit:
//
//   1. the whole purchase (every value of both files, as final values) is committed to the
//      journal file "PendingPurchase.bytes";
//   2. the truck file is committed, then the player file;
//   3. the journal is removed (see CommitPurchase for why without an fsync of its own).
//
// A kill before 1 completes leaves the state before the purchase; after it, the journal holds
// the state after, and RecoverPurchase (run at every start, before any screen reads the files)
// writes it again and removes the journal. The values are final values, not changes, so writing
// them a second time is harmless.
#include <string>
#include <utility>
#include <vector>

#include "engine/persist/SaveFile.h"

namespace tg {
using namespace engine;

inline constexpr const char* kPurchaseJournal = "PendingPurchase.bytes";

struct Purchase {
  int truck = 0;  // the truck file, "Vehicle" + truck + ".bytes"
  std::vector<std::pair<std::string, SaveValue>> truckValues;
  std::vector<std::pair<std::string, SaveValue>> playerValues;  // into "PlayerData.bytes"
};

/// Commits a purchase as described above. Throws SaveFileError (or std::system_error) when it
/// cannot be written; the journal then holds it only if step 1 succeeded and the file writes
/// failed, and it is retried at the next start.
void CommitPurchase(const Purchase& purchase);

/// Finishes a purchase that a killed process left in the journal. True when there was one. A
/// journal that cannot be read or applied is logged with its reason and removed, so it never
/// blocks a start or is applied twice over later saves.
bool RecoverPurchase();

}  // namespace tg
