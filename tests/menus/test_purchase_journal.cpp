// A garage purchase writes two files; killed at any moment and started again, the game shows
// either the state before the purchase or the state after it, never cash and item disagreeing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>

#include "engine/Application.h"
#include "engine/Log.h"
#include "engine/persist/Preferences.h"
#include "engine/persist/SaveFile.h"
#include "engine/persist/TempDirectory.h"
#include "menus/PurchaseJournal.h"

namespace {

using namespace engine;

// Every upgrade takes 500 off this amount, so the cash alone tells how many were paid for.
constexpr int kStartCash = 1'000'000;

// Every test starts in its own directory with a truck at upgrade 0 and a player with full cash,
// the state that Upgrade(0) would describe.
class PurchaseJournal : public ::testing::Test {
 protected:
  PurchaseJournal() {
    // The path changes first, so that Reload reads the preferences of the new directory and not
    // those of the old one.
    Application::SetPersistentDataPath(dir_.path());
    Preferences::Reload();
    SaveFileWriter truck = SaveFileWriter::Open("Vehicle0.bytes");
    truck.Write("Unlocked", true);
    truck.Write("Speed", 40);
    truck.Write("SpeedUpgrade", 0);
    // Gear here and Experience below are named by no purchase; they are there to show that a
    // commit keeps the values it was not given.
    truck.Write("Gear", 6);
    truck.CommitReplace();
    SaveFileWriter player = SaveFileWriter::Open("PlayerData.bytes");
    player.Write("Cash", kStartCash);
    player.Write("Experience", 77);
    player.CommitReplace();
  }
  ~PurchaseJournal() override {
    // These settings belong to the process, so they are put back for the tests that follow. The
    // body runs before dir_ is destroyed, so the path no longer points there when the directory
    // goes.
    SaveFile::SetSyncWrites(true);
    Application::SetPersistentDataPath(oldData_);
    Preferences::Reload();
  }

  /// The n-th speed upgrade at 500 each, as the garage commits it.
  static tg::Purchase Upgrade(int n) {
    // The values are totals, not differences: n = 2 gives speed 50, upgrade 2 and cash 999000.
    // Writing the same purchase twice therefore ends in the same state as writing it once.
    tg::Purchase p;
    p.truck = 0;
    p.truckValues = {{"Speed", 40 + 5 * n}, {"SpeedUpgrade", n}};
    p.playerValues = {{"Cash", kStartCash - 500 * n}};
    return p;
  }

  // Initialised before the constructor body runs, which is what lets it catch the path before it
  // is replaced.
  std::filesystem::path oldData_ = Application::persistentDataPath();
  persist::TempDirectory dir_{"purchase-test"};
};

TEST_F(PurchaseJournal, ACommitWritesBothFilesKeepsTheRestAndLeavesNoJournal) {
  tg::CommitPurchase(Upgrade(1));
  SaveFileReader truck = SaveFileReader::Open("Vehicle0.bytes");
  EXPECT_EQ(truck.ReadInt("Speed"), 45);
  EXPECT_EQ(truck.ReadInt("SpeedUpgrade"), 1);
  EXPECT_EQ(truck.ReadInt("Gear"), 6);
  SaveFileReader player = SaveFileReader::Open("PlayerData.bytes");
  EXPECT_EQ(player.ReadInt("Cash"), kStartCash - 500);
  EXPECT_EQ(player.ReadInt("Experience"), 77);
  EXPECT_FALSE(SaveFile::Exists(tg::kPurchaseJournal));
  // With no journal left there is nothing to recover, and the call says so by returning false.
  EXPECT_FALSE(tg::RecoverPurchase());
}

TEST_F(PurchaseJournal, ADamagedFileRefusesThePurchaseBeforeAnythingIsWritten) {
  for (const char* damaged : {"Vehicle0.bytes", "PlayerData.bytes"}) {
    SCOPED_TRACE(damaged);
    const std::string other = std::string(damaged) == "Vehicle0.bytes" ? "PlayerData.bytes" : "Vehicle0.bytes";
    std::ifstream in(dir_.path() / other, std::ios::binary);
    // Kept as raw bytes, so even a rewrite holding equal values in another form would be noticed.
    const std::string otherBefore((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The temporary stream closes at the end of this statement, so the garbage is on disk before
    // the purchase reads the file.
    std::ofstream(dir_.path() / damaged, std::ios::binary | std::ios::trunc) << "garbage";
    EXPECT_THROW(tg::CommitPurchase(Upgrade(1)), SaveFileError);
    std::ifstream again(dir_.path() / other, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), otherBefore);
    EXPECT_FALSE(SaveFile::Exists(tg::kPurchaseJournal));
  }
}

TEST_F(PurchaseJournal, ADamagedJournalIsLoggedAndDroppedWithoutTouchingTheFiles) {
  std::ofstream(dir_.path() / tg::kPurchaseJournal, std::ios::binary) << "torn";
  // Marks the end of the log, so that a journal message from an earlier test cannot satisfy the
  // check.
  const std::size_t logFrom = DeviceLog().Size();
  // True means that a journal was found and dealt with, not that a purchase was carried out: here
  // it is dropped and both files keep their first values.
  EXPECT_TRUE(tg::RecoverPurchase());
  EXPECT_TRUE(DeviceLog().Contains(tg::kPurchaseJournal, logFrom));
  EXPECT_FALSE(SaveFile::Exists(tg::kPurchaseJournal));
  EXPECT_EQ(SaveFileReader::Open("PlayerData.bytes").ReadInt("Cash"), kStartCash);
  EXPECT_EQ(SaveFileReader::Open("Vehicle0.bytes").ReadInt("SpeedUpgrade"), 0);
}

// Lives in a page shared by parent and child, so the parent can see how many purchases have
// returned.
struct Progress {
  std::atomic<uint64_t> purchases{0};
};

TEST_F(PurchaseJournal, AKillAtAnyMomentLeavesTheStateBeforeOrAfterAPurchase) {
  void* page = ::mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  auto* progress = new (page) Progress;
  std::mt19937 rng(912);
  int recovered = 0, apartBeforeRecovery = 0;
  int next = 1;  // the upgrade the child buys first
  volatile uint32_t sink = 0;
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    progress->purchases.store(0);
    // Between 0 and 3 purchases. With 0 the wait below is skipped, and the kill may come before
    // the first purchase or even before the child's loop.
    const uint64_t target = rng() % 4;
    const uint32_t spins = rng() % 400000;
    // One round in four writes with sync on, which changes the timing of the steps the kill can
    // fall between. The switch is made in the child, so the parent's setting stays.
    const bool sync = round % 4 == 0;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        SaveFile::SetSyncWrites(sync);
        // The child has its own copy of `next` from the moment of the fork, so it carries on from
        // the state the last round settled on.
        for (int n = next;; ++n) {
          tg::CommitPurchase(Upgrade(n));
          progress->purchases.fetch_add(1, std::memory_order_release);
        }
      } catch (...) {
      }
      ::_exit(3);
    }
    // Generous: a forked child of a large sanitizer process can start slowly on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool alive = true;
    for (uint64_t polls = 0; progress->purchases.load(std::memory_order_acquire) < target; ++polls) {
      if (polls % 4096 != 0) continue;
      int status;
      if (::waitpid(child, &status, WNOHANG) == child || std::chrono::steady_clock::now() > deadline) {
        alive = false;
        break;
      }
    }
    for (uint32_t s = 0; s < spins; ++s) sink = s;
    static_cast<void>(sink);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(alive) << "the child stopped buying";
    // Exit code 3 would mean that a purchase threw; the round counts only if the signal ended the
    // child.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // What each file holds on its own may disagree for a moment; the start repairs it.
    const int cashBefore = SaveFileReader::Open("PlayerData.bytes").ReadInt("Cash");
    const int upgradesBefore = SaveFileReader::Open("Vehicle0.bytes").ReadInt("SpeedUpgrade");
    // Cash of 998500 pays for 3 upgrades, so a truck that shows 2 is out of step with it. The
    // number is kept to explain a failure of the last check.
    if (cashBefore != kStartCash - 500 * upgradesBefore) ++apartBeforeRecovery;
    // This stands for the next start. It must run after the raw reads above, which want the files
    // as the kill left them.
    if (tg::RecoverPurchase()) ++recovered;

    // The truck's upgrade count is taken as the truth, and speed and cash must follow from it: 3
    // upgrades need speed 55 and cash 998500.
    const int upgrades = SaveFileReader::Open("Vehicle0.bytes").ReadInt("SpeedUpgrade");
    ASSERT_EQ(SaveFileReader::Open("Vehicle0.bytes").ReadInt("Speed"), 40 + 5 * upgrades);
    ASSERT_EQ(SaveFileReader::Open("PlayerData.bytes").ReadInt("Cash"), kStartCash - 500 * upgrades);
    ASSERT_EQ(SaveFileReader::Open("PlayerData.bytes").ReadInt("Experience"), 77);
    ASSERT_FALSE(SaveFile::Exists(tg::kPurchaseJournal));
    // Purchases settled in earlier rounds must not be lost; a kill before the child's first
    // purchase leaves exactly next - 1.
    ASSERT_GE(upgrades, next - 1);
    // Goes on from what the files hold, which may be more than the child had counted.
    next = upgrades + 1;
  }
  ::munmap(page, sizeof(Progress));
  // Some kills did land inside a purchase, where the journal was needed.
  EXPECT_GT(recovered, 0) << apartBeforeRecovery;
}

}  // namespace
