#include "menus/PurchaseJournal.h"

#include <exception>

#include <fmt/format.h>

#include "engine/Log.h"
#include "engine/persist/AtomicFile.h"
#include "game/GameVariables.h"
#include "menus/PlayerFiles.h"

namespace tg {

namespace {

constexpr const char* kTruckKey = "Truck";
// The journal keeps each file's values under a prefix, and the list of their names (separated
// by spaces; value names have none) under the prefix alone.
constexpr std::string_view kTruckPrefix = "Vehicle:";
constexpr std::string_view kPlayerPrefix = "PlayerData:";

using Values = std::vector<std::pair<std::string, SaveValue>>;

void WriteValues(SaveFileWriter& journal, std::string_view prefix, const Values& values) {
  std::string names;
  for (const auto& [name, value] : values) {
    journal.Write(std::string(prefix) + name, value);
    names += (names.empty() ? "" : " ") + name;
  }
  journal.Write(prefix, names);
}

Values ReadValues(const SaveFileReader& journal, std::string_view prefix) {
  Values out;
  std::string names = journal.ReadString(prefix);
  for (std::size_t at = 0; at < names.size();) {
    std::size_t end = names.find(' ', at);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(at, end - at);
    out.emplace_back(name, journal.Read(std::string(prefix) + name));
    at = end + 1;
  }
  return out;
}

void Apply(const Purchase& p) {
  SaveFileWriter truck = SaveFileWriter::Open(PlayerFiles::VehicleFile(p.truck));
  for (const auto& [name, value] : p.truckValues) truck.Write(name, value);
  truck.Commit();
  SaveFileWriter player = SaveFileWriter::Open("PlayerData.bytes");
  for (const auto& [name, value] : p.playerValues) player.Write(name, value);
  player.Commit();
}

Purchase ReadJournal() {
  SaveFileReader r = SaveFileReader::Open(kPurchaseJournal);
  Purchase p;
  p.truck = r.ReadInt(kTruckKey);
  p.truckValues = ReadValues(r, kTruckPrefix);
  p.playerValues = ReadValues(r, kPlayerPrefix);
  return p;
}

}  // namespace

void CommitPurchase(const Purchase& p) {
  // A damaged file would refuse its commit half-way through; find that out before anything is
  // written, so a refused purchase changes nothing.
  static_cast<void>(SaveFileReader::Open(PlayerFiles::VehicleFile(p.truck)).Read("Unlocked"));
  static_cast<void>(SaveFileReader::Open("PlayerData.bytes").Read("Cash"));
  SaveFileWriter journal = SaveFileWriter::Open(kPurchaseJournal);
  journal.Write(kTruckKey, p.truck);
  WriteValues(journal, kTruckPrefix, p.truckValues);
  WriteValues(journal, kPlayerPrefix, p.playerValues);
  journal.CommitReplace();
  try {
    // The journal is durable, so the two files need their fsyncs only before it goes.
    persist::DeferredSync batch;
    Apply(p);
    batch.Finish();
  } catch (...) {
    // Left in place, the journal would be applied at a later start over whatever was saved
    // meanwhile (a payout); the screen reads the files again instead.
    persist::RemoveFile(SaveFile::Resolve(kPurchaseJournal));
    throw;
  }
  // No fsync of its own: should a power loss bring the journal back, it only writes this
  // purchase's final values again, and the next commit in the directory (any later save) makes
  // the removal durable before anything newer could be overwritten.
  persist::RemoveFile(SaveFile::Resolve(kPurchaseJournal), false);
}

bool RecoverPurchase() {
  if (!SaveFile::Exists(kPurchaseJournal)) return false;
  try {
    Purchase p = ReadJournal();
    Apply(p);
    Debug::Log(fmt::format("Garage: finished the purchase left in {}", kPurchaseJournal));
  } catch (const std::exception& e) {
    Debug::LogError(fmt::format("Garage: the pending purchase in {} cannot be finished and is dropped: {}",
                                kPurchaseJournal, e.what()));
  }
  try {
    persist::RemoveFile(SaveFile::Resolve(kPurchaseJournal));
  } catch (const std::exception& e) {
    Debug::LogError(fmt::format("Garage: {} cannot be removed: {}", kPurchaseJournal, e.what()));
  }
  return true;
}

}  // namespace tg
