// A child process commits save files and preferences in a tight loop and is SIGKILLed at a
// varying moment; whatever moment it dies at, the files must hold one complete version.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <set>

#include "engine/Application.h"
#include "engine/Log.h"
#include "engine/persist/AtomicFile.h"
#include "engine/persist/Preferences.h"
#include "engine/persist/SaveFile.h"
#include "engine/persist/TempDirectory.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using persist::ReadWholeFile;
using persist::SaveEntry;
using PrefStore = std::vector<std::pair<std::string, PrefValue>>;

/// The page the child reports its progress on.
struct Progress {
  std::atomic<uint64_t> commits{0};
};

/// Versions of a PlayerData-like file: the same names, contents that grow and shrink.
std::vector<std::vector<SaveEntry>> PlayerVersions() {
  std::vector<std::vector<SaveEntry>> versions;
  const std::size_t garage[] = {0, 20000, 300, 70000}, wear[] = {3, 0, 4000, 10};
  for (int k = 0; k < 4; ++k) {
    const float f = static_cast<float>(k);
    versions.push_back({
        {"LastPosition", TransformData{{f, 2 * f, -f}, Quaternion(1, 0, f / 10, 0), {1, 1, 1}}},
        {"Cash", int32_t{1000 * k + 7}},
        {"Experience", 0.5f + f},
        {"Garage", std::string(garage[k], static_cast<char>('a' + k))},
        {"Wear", std::vector<float>(wear[k], f / 3)},
        {"Level", int32_t{k}},
    });
  }
  return versions;
}

/// Versions of the preference store, from empty to large.
std::vector<PrefStore> PrefVersions() {
  PrefStore many;
  for (int i = 0; i < 15; ++i) many.emplace_back("key" + std::to_string(i), int32_t{i});
  many.emplace_back("long", std::string(30000, 'p'));
  return {
      {{"HighScore", int32_t{1}}, {"Volume", 0.25f}, {"Name", std::string("Zoë")}},
      many,
      {},
      {{"HighScore", int32_t{2}}},
  };
}

void Commit(const std::vector<SaveEntry>& version, bool replace) {
  SaveFileWriter w = SaveFileWriter::Open("PlayerData.bytes");
  for (const SaveEntry& e : version) w.Write(*e.name, e.value);
  replace ? w.CommitReplace() : w.Commit();
}

void SavePrefs(const PrefStore& version) {
  Preferences::DeleteAll();
  for (const auto& [key, value] : version) {
    if (auto* i = std::get_if<int32_t>(&value)) Preferences::SetInt(key, *i);
    if (auto* f = std::get_if<float>(&value)) Preferences::SetFloat(key, *f);
    if (auto* s = std::get_if<std::string>(&value)) Preferences::SetString(key, *s);
  }
  Preferences::Save();
}

class AtomicCommitTest : public ::testing::Test {
 protected:
  AtomicCommitTest() {
    Application::SetPersistentDataPath(dir_.path());
    Preferences::Reload();
    // Each version's exact bytes, written once here; the last ones stay on disk to start from.
    for (const auto& v : players_) {
      Commit(v, true);
      playerBytes_.push_back(*ReadWholeFile(File("PlayerData.bytes")));
    }
    for (const auto& v : prefs_) {
      SavePrefs(v);
      prefsBytes_.push_back(*ReadWholeFile(File("prefs.bin")));
    }
    void* page = ::mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) throw std::runtime_error("mmap failed");
    progress_ = new (page) Progress;
  }
  ~AtomicCommitTest() override {
    ::munmap(progress_, sizeof(Progress));
    SaveFile::SetSyncWrites(true);
    Application::SetPersistentDataPath(oldData_);
    Preferences::Reload();
  }

  fs::path File(std::string_view name) const { return dir_.path() / name; }

  [[noreturn]] void CommitForever(bool sync) {
    try {
      SaveFile::SetSyncWrites(sync);
      for (std::size_t i = 0;; ++i) {
        Commit(players_[i % players_.size()], i % 3 == 0);
        progress_->commits.fetch_add(1, std::memory_order_release);
        SavePrefs(prefs_[i % prefs_.size()]);
        progress_->commits.fetch_add(1, std::memory_order_release);
      }
    } catch (...) {
    }
    ::_exit(3);
  }

  /// Busy-waits until the child has reported `target` commits; false if it died first.
  bool AwaitCommits(pid_t child, uint64_t target) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (uint64_t polls = 0; progress_->commits.load(std::memory_order_acquire) < target; ++polls) {
      if (polls % 4096 != 0) continue;
      int status;
      if (::waitpid(child, &status, WNOHANG) == child) return false;
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return true;
  }

  /// Which version `bytes` is, or -1.
  static int VersionOf(const std::vector<std::string>& versions, const std::string& bytes) {
    auto it = std::find(versions.begin(), versions.end(), bytes);
    return it == versions.end() ? -1 : static_cast<int>(it - versions.begin());
  }

  fs::path oldData_ = Application::persistentDataPath();
  persist::TempDirectory dir_{"kill-test"};
  const std::vector<std::vector<SaveEntry>> players_ = PlayerVersions();
  const std::vector<PrefStore> prefs_ = PrefVersions();
  std::vector<std::string> playerBytes_, prefsBytes_;
  Progress* progress_ = nullptr;
};

TEST_F(AtomicCommitTest, AKilledWriterLeavesOneWholeVersion) {
  std::mt19937 rng(20240611);
  std::set<int> playerSeen, prefsSeen;
  volatile uint32_t sink = 0;
  for (int round = 0; round < 240; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    progress_->commits.store(0);
    const uint64_t target = rng() % 12;
    const uint32_t spins = rng() % 3000000;  // up to about one pass of the loop
    const bool sync = round % 4 == 0;        // fsync changes the timing; durability needs no more

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) CommitForever(sync);

    const bool reported = AwaitCommits(child, target);
    for (uint32_t s = 0; s < spins; ++s) sink = s;  // a little more, a little less of a commit
    static_cast<void>(sink);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(reported) << "the child stopped committing";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child exited by itself";

    const int player = VersionOf(playerBytes_, ReadWholeFile(File("PlayerData.bytes")).value_or(""));
    const int prefs = VersionOf(prefsBytes_, ReadWholeFile(File("prefs.bin")).value_or(""));
    ASSERT_NE(player, -1) << "PlayerData.bytes is no whole version";
    ASSERT_NE(prefs, -1) << "prefs.bin is no whole version";
    ASSERT_NE(VersionOf(prefsBytes_, ReadWholeFile(File("prefs.bin.bak")).value_or("")), -1)
        << "prefs.bin.bak is no whole version";
    playerSeen.insert(player);
    prefsSeen.insert(prefs);

    const std::size_t logFrom = DeviceLog().Size();
    Preferences::Reload();
    ASSERT_EQ(DeviceLog().Size(), logFrom) << DeviceLog().Since(logFrom).front().text;
    ASSERT_FALSE(fs::exists(File("prefs.bin.corrupt")));
  }
  // The kills did land at different points of the loop.
  EXPECT_GT(playerSeen.size(), 1u);
  EXPECT_GT(prefsSeen.size(), 1u);

  // Whatever temp files the kills left behind, the parent commits and reads as usual.
  Commit(players_[1], false);
  EXPECT_EQ(SaveFileReader::Open("PlayerData.bytes").ReadInt("Cash"), 1007);
  SavePrefs(prefs_[0]);
  Preferences::Reload();
  EXPECT_EQ(Preferences::GetString("Name"), "Zoë");
}

}  // namespace
}  // namespace engine
