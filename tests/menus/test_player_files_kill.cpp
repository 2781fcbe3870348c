// A run killed while it commits one of the player's files, and a run started on a damaged copy of
// it: either way the next start finds that file whole (one of its versions) and every other value
// as it was.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <set>

#include "engine/persist/AtomicFile.h"
#include "menus/PlayerFiles.h"
#include "menus/SaveData.h"
#include "support/GameFixture.h"
#include "support/PlayerFileVersions.h"

namespace {

namespace fs = std::filesystem;
using namespace engine;
using tg::PlayerFiles;

using Target = testing_support::FileCase;

/// Every player file, and the preference store beside them.
std::vector<Target> Targets() {
  // The list is built anew on every call, and the callers walk it in this order.
  std::vector<Target> targets = testing_support::FileCases();
  // The preference store joins as one more case, so the kill and damage checks below treat it like
  // a save file.
  targets.push_back({"prefs.bin",
                     [](int v) {
                       // Both values come from the same v, so a store holding the float of one
                       // version and the int of another can be told from a whole one. Version 2
                       // stores 0.5 and 2.
                       Preferences::SetFloat("Fuel", 0.25f * static_cast<float>(v));
                       Preferences::SetInt("done_first_mission", v);
                       Preferences::Save();
                     },
                     [] {
                       int v = Preferences::GetInt("done_first_mission");
                       // Quarters are exact in a float, so == is reliable here. A float of 0.25
                       // beside an int of 2 gives -1, which no test accepts as a version.
                       return Preferences::GetFloat("Fuel") == 0.25f * static_cast<float>(v) ? v : -1;
                     }});
  return targets;
}

// The writer runs in a forked child that the test kills; the parent learns how far it got through
// a counter in shared memory, then restarts the game and reads the files.
class PlayerFilesKillTest : public testing_support::GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    // MAP_SHARED keeps this page common to parent and child after fork. In ordinary memory the
    // child would raise its own private copy and the parent would wait for nothing.
    void* page = ::mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                        -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    commits_ = new (page) std::atomic<uint64_t>(0);
  }
  void TearDown() override {
    ::munmap(commits_, sizeof(std::atomic<uint64_t>));
    GameFixture::TearDown();
  }

  void StartWriter() { BuildFromScene("scenes/MainMenu.json", "SaveData"); }
  // Relaunch alone does not bring the SaveData scene back, so it is built again before anything is
  // read.
  void Restart() {
    Relaunch();
    StartWriter();
  }
  std::string Bytes(const std::string& file) { return persist::ReadWholeFile(dataDir() / file).value_or("<none>"); }

  /// Every value of every player file but `except`, as the next start reads them.
  std::string OtherValues(const std::string& except) {
    std::string all;
    for (const Target& t : Targets())
      if (t.file != except) all += std::string(t.file) + "=" + std::to_string(t.read()) + ";";
    // The vehicles are read whatever `except` is, so price and unlocked state must not depend on
    // the version a case writes.
    for (int i = 0; i < 5; ++i) {
      tg::VehicleProperty v = PlayerFiles::ReadVehicle(i);
      all += std::to_string(v._unlocked) + std::to_string(v._price) + ";";
    }
    return all + std::to_string(PlayerFiles::ReadGameData().size());
  }

  // Runs in the child until it is killed, writing versions 1, 2, 1, 2 and so on. An exception ends
  // it with _exit, which skips the exit handlers and buffered output inherited from the parent.
  [[noreturn]] void WriteForever(const Target& t) {
    try {
      SaveFile::SetSyncWrites(false);
      for (int i = 0;; ++i) {
        t.write(1 + i % 2);
        // Counted after the write returns, so a kill between the two leaves one commit on disk
        // that was not counted. The count is a lower bound.
        commits_->fetch_add(1, std::memory_order_release);
      }
    } catch (...) {
    }
    ::_exit(3);
  }

  bool AwaitCommits(pid_t child, uint64_t target) {
    // Generous: a forked child of a large sanitizer process can start slowly on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (uint64_t polls = 0; commits_->load(std::memory_order_acquire) < target; ++polls) {
      // The exit and time checks are system calls, so they run on poll 0 and then once in 4096;
      // the tight loop in between notices a commit quickly.
      if (polls % 4096 != 0) continue;
      int status;
      if (::waitpid(child, &status, WNOHANG) == child) return false;
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
  }

  std::atomic<uint64_t>* commits_ = nullptr;
};

TEST_F(PlayerFilesKillTest, AKilledCommitOrADamagedCopyLeavesEveryOtherValueIntact) {
  StartWriter();
  // Gives all files a known version before the first snapshot of the others is taken.
  for (const Target& t : Targets()) t.write(1);
  std::mt19937 rng(8);
  volatile uint32_t sink = 0;
  for (const Target& t : Targets()) {
    SCOPED_TRACE(t.file);
    // Taken once per file and compared after all twelve rounds, so slow damage that builds up over
    // several restarts shows too.
    const std::string others = OtherValues(t.file);
    std::set<int> seen;
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      commits_->store(0);
      // Waits for 1 to 6 commits, then spins for up to 399999 steps, so the kill falls at varying
      // points of a later write. The seed fixes these numbers, not the exact moment.
      const uint64_t target = 1 + rng() % 6;
      const uint32_t spins = rng() % 400000;
      Preferences::Save();
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) WriteForever(t);
      const bool reported = AwaitCommits(child, target);
      for (uint32_t s = 0; s < spins; ++s) sink = s;
      static_cast<void>(sink);
      ::kill(child, SIGKILL);
      int status = 0;
      // The child must be gone before the restart, or it could still be writing while the files
      // are read.
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(reported) << "the child stopped committing";

      Restart();
      const int version = t.read();
      EXPECT_TRUE(version == 1 || version == 2) << version;
      EXPECT_EQ(OtherValues(t.file), others);
      seen.insert(version);
    }
    // Three finished commits leave version 1 and four leave version 2, so twelve rounds that show
    // just one of them would mean the kills did not vary.
    EXPECT_EQ(seen.size(), 2u) << "the kills landed at different points";

    // A start on a damaged copy: the last good copy stands in, nothing else changes.
    std::string bytes = Bytes(t.file);
    // Flips a single bit in the middle, leaving the length as it was, so the size cannot give the
    // damage away.
    bytes.at(bytes.size() / 2) ^= 0x10;
    // Saved before the damaged bytes go in: for prefs.bin a later save would write over them.
    Preferences::Save();
    persist::ReplaceFile(dataDir() / t.file, bytes);
    Restart();
    const int version = t.read();
    EXPECT_TRUE(version == 1 || version == 2) << version;
    EXPECT_EQ(OtherValues(t.file), others);
  }
}

TEST_F(PlayerFilesKillTest, ARunKilledWhileRewardsAreCreditedLeavesTheCashBeforeOrAfterOne) {
  StartWriter();
  tg::PlayerRecord start = PlayerFiles::ReadPlayer();
  // The credits add up, unlike the alternating versions above, so the cash can be checked against
  // the child's count. Experience is a bystander in the same record that must keep its 77.
  start.cash = 500;
  start.experience = 77;
  PlayerFiles::WritePlayer(start);
  std::mt19937 rng(13);
  volatile uint32_t sink = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Read anew in every round, because the credits of earlier rounds stay in the file.
    const int before = PlayerFiles::ReadPlayer().cash;
    commits_->store(0);
    Preferences::Save();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        SaveFile::SetSyncWrites(false);
        for (;;) {
          PlayerFiles::CreditCash(1000);
          commits_->fetch_add(1, std::memory_order_release);
        }
      } catch (...) {
      }
      ::_exit(3);
    }
    const bool reported = AwaitCommits(child, 1 + rng() % 4);
    for (uint32_t spin = rng() % 400000; spin > 0; --spin) sink = spin;
    static_cast<void>(sink);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(reported) << "the child stopped crediting";
    // Read after the child has been reaped, so the number can no longer change.
    const uint64_t counted = commits_->load();

    // Drops a notice left from earlier, so the check after the restart speaks for this start
    // alone.
    PlayerFiles::TakeRepairNotice();
    Restart();
    const tg::PlayerRecord after = PlayerFiles::ReadPlayer();
    EXPECT_FALSE(PlayerFiles::TakeRepairNotice()) << "the file needed a repair";
    // From 500, a cash of 3500 is three whole credits; 3200 would be a value no credit ever
    // produced.
    EXPECT_EQ((after.cash - before) % 1000, 0) << after.cash;
    const uint64_t credited = static_cast<uint64_t>((after.cash - before) / 1000);
    // The extra one is a credit that reached the file just before the kill, ahead of its
    // fetch_add. With 3 credited, the count may be 3 or 2.
    EXPECT_TRUE(credited == counted || credited == counted + 1) << credited << " credited, " << counted << " counted";
    EXPECT_EQ(after.experience, 77);
  }
}

}  // namespace
