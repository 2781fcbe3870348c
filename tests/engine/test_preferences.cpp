/*
 * Exercises the preferences store through its static calls and checks the result in memory, in the
 * files on disk and in the device log. Each test points the persistent data path at its own
 * temporary directory and reloads, so the process-wide store starts empty. A typical test sets
 * values, saves them to prefs.bin and reloads, which drops whatever was not saved. Along the way
 * the previous file must survive as prefs.bin.bak and an unreadable one as prefs.bin.corrupt.
 * Later tests build damaged files byte by byte, and the last two hold the format to a stored
 * golden file.
 */
#include "engine/persist/Preferences.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <limits>
#include <thread>

#include "engine/Application.h"
#include "engine/Log.h"
#include "engine/persist/AtomicFile.h"
#include "engine/persist/Codec.h"
#include "engine/persist/SaveFile.h"
#include "engine/persist/TempDirectory.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using persist::ReadWholeFile;

// Comparing bits rather than floats lets a NaN equal itself and tells -0 from 0, which == does
// not.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

using Entries = std::vector<std::pair<std::string, PrefValue>>;

/// Keys and values, floats as bits, in one comparable string.
std::string Describe(const Entries& entries) {
  std::string out;
  for (const auto& [key, v] : entries) {
    out += key + "=";
    // A variant holds one alternative, so one of these three tests matches. An int 1 under "v"
    // becomes "v=int 1;", and a float 0 reads "float 0" while -0 reads "float 2147483648".
    if (auto* i = std::get_if<int32_t>(&v)) out += "int " + std::to_string(*i);
    if (auto* f = std::get_if<float>(&v)) out += "float " + std::to_string(Bits(*f));
    if (auto* s = std::get_if<std::string>(&v)) out += "string " + *s;
    out += ";";
  }
  return out;
}

/// The whole store, as Describe shows it.
std::string Snapshot() {
  Entries entries;
  // The dereference relies on each listed key still being there, so no other thread may delete
  // keys during a snapshot.
  for (const std::string& key : Preferences::Keys()) entries.emplace_back(key, *Preferences::Get(key));
  return Describe(entries);
}

// Gives each test an empty store in a directory of its own. The store, the data path and the
// device log are shared by the whole process, so the fixture puts the path back afterwards and
// only looks at log lines past a remembered position.
class PreferencesTest : public ::testing::Test {
 protected:
  PreferencesTest() {
    // The path has to change before the reload, since the reload reads from wherever the path
    // points.
    Application::SetPersistentDataPath(dir_.path());
    Preferences::Reload();
  }
  ~PreferencesTest() override {
    // This body runs before the members are destroyed, so the store has already left the temporary
    // directory when dir_ goes away.
    Application::SetPersistentDataPath(oldData_);
    Preferences::Reload();
  }
  fs::path File(std::string_view name) const { return dir_.path() / name; }
  /// True when a device-log line written during this test contains `text`.
  bool Logged(std::string_view text) const { return DeviceLog().Contains(text, logFrom_); }
  // Counts lines from any source, not just the store, so a test expecting 0 needs the whole log to
  // stay quiet.
  std::size_t LinesLogged() const { return DeviceLog().Size() - logFrom_; }

  // Member initialisers run before the constructor body, so this still reads the path from before
  // the fixture changed it.
  fs::path oldData_ = Application::persistentDataPath();
  persist::TempDirectory dir_{"prefs-test"};
  // Taken before the fixture's first reload, so anything that reload logs counts as part of the
  // test.
  std::size_t logFrom_ = DeviceLog().Size();
};

/// A commit with fsync and one without put the new file in place by different steps; both leave
/// the same files behind.
class PreferencesCommitTest : public PreferencesTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The flag is static and outlives the test, which is why the destructor sets it back to true for
  // the tests that follow.
  PreferencesCommitTest() { SaveFile::SetSyncWrites(GetParam()); }
  ~PreferencesCommitTest() override { SaveFile::SetSyncWrites(true); }
};
INSTANTIATE_TEST_SUITE_P(Commits, PreferencesCommitTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Synced" : "Unsynced"; });

// ---- The in-memory store ----

TEST_F(PreferencesTest, AbsentKeysYieldTheDefault) {
  EXPECT_EQ(Preferences::GetInt("none"), 0);
  EXPECT_EQ(Preferences::GetInt("none", 7), 7);
  EXPECT_EQ(Preferences::GetFloat("none"), 0.f);
  EXPECT_EQ(Preferences::GetFloat("none", 2.5f), 2.5f);
  EXPECT_EQ(Preferences::GetString("none"), "");
  EXPECT_EQ(Preferences::GetString("none", "fallback"), "fallback");
  EXPECT_FALSE(Preferences::HasKey("none"));
  // Get tells an absent key from one that holds the default value, which the typed getters cannot.
  EXPECT_EQ(Preferences::Get("none"), std::nullopt);
}

TEST_F(PreferencesTest, AKeyOfAnotherTypeYieldsTheDefault) {
  const struct {
    const char* label;
    std::function<void()> set;
    bool intDefault, floatDefault, stringDefault;
  } cases[] = {
      {"int", [] { Preferences::SetInt("k", 3); }, false, true, true},
      {"float", [] { Preferences::SetFloat("k", 3.5f); }, true, false, true},
      {"string", [] { Preferences::SetString("k", "three"); }, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.set();  // each set also replaces the previous case's type
    // Each getter is given a default that differs from the stored value, so getting the default
    // back means the type did not match. The int 3 is not read as 3.0f or "3", yet the key still
    // exists.
    EXPECT_EQ(Preferences::GetInt("k", -1) == -1, c.intDefault);
    EXPECT_EQ(Preferences::GetFloat("k", -1.f) == -1.f, c.floatDefault);
    EXPECT_EQ(Preferences::GetString("k", "dflt") == "dflt", c.stringDefault);
    EXPECT_TRUE(Preferences::HasKey("k"));
  }
}

TEST_F(PreferencesTest, ValuesComeBackExactly) {
  // A NaN with payload bits and a denormal would both change if a value were normalised, flushed
  // to zero or passed through text on its way.
  const float nan = std::bit_cast<float>(0x7fc0beefu), denormal = std::bit_cast<float>(0x00000003u);
  Preferences::SetInt("min", std::numeric_limits<int32_t>::min());
  Preferences::SetInt("max", std::numeric_limits<int32_t>::max());
  Preferences::SetFloat("nan", nan);
  Preferences::SetFloat("negzero", -0.0f);
  Preferences::SetFloat("denormal", denormal);
  Preferences::SetString("name", "Zoë Łódź 運転手 🚚");
  Preferences::SetString("", "empty key");
  EXPECT_EQ(Preferences::GetInt("min"), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(Preferences::GetInt("max"), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(Bits(Preferences::GetFloat("nan")), 0x7fc0beefu);
  EXPECT_EQ(Bits(Preferences::GetFloat("negzero")), Bits(-0.0f));
  EXPECT_EQ(Bits(Preferences::GetFloat("denormal")), 3u);
  EXPECT_EQ(Preferences::GetString("name"), "Zoë Łódź 運転手 🚚");
  EXPECT_EQ(Preferences::GetString(""), "empty key");
  EXPECT_EQ(Preferences::Get("max"), PrefValue(std::numeric_limits<int32_t>::max()));

  // The first half checked the values in memory; comparing snapshots around a save and reload puts
  // the same values through the file.
  const std::string before = Snapshot();
  Preferences::Save();
  Preferences::Reload();
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(PreferencesTest, KeysAreSortedAndDeleteRemovesThem) {
  Preferences::SetInt("b", 1);
  Preferences::SetInt("a", 2);
  Preferences::SetString("c", "3");
  EXPECT_EQ(Preferences::Keys(), (std::vector<std::string>{"a", "b", "c"}));
  Preferences::DeleteKey("b");
  // Deleting a key that does not exist is allowed and leaves the others alone.
  Preferences::DeleteKey("never there");
  EXPECT_FALSE(Preferences::HasKey("b"));
  EXPECT_EQ(Preferences::GetInt("b", 9), 9);
  EXPECT_EQ(Preferences::Keys(), (std::vector<std::string>{"a", "c"}));
  Preferences::DeleteAll();
  EXPECT_TRUE(Preferences::Keys().empty());
  EXPECT_FALSE(Preferences::HasKey("a"));
}

TEST_F(PreferencesTest, InvalidUtf8IsRefusedAndLogged) {
  // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte, and 0xFF never occurs in
  // UTF-8. The first call is refused for its value, the second for its key.
  Preferences::SetString("bad", "\xC3\x28");
  Preferences::SetInt("\xFF", 1);
  EXPECT_FALSE(Preferences::HasKey("bad"));
  EXPECT_FALSE(Preferences::HasKey("\xFF"));
  EXPECT_TRUE(Logged("prefs.bin: ignored a key or value that is not UTF-8"));
  // A refused set does not count as a change, so this save has nothing to write.
  Preferences::Save();
  EXPECT_FALSE(fs::exists(File("prefs.bin")));
}

TEST_F(PreferencesTest, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Each thread writes 200 keys of its own, 4 x 200 = 800 in all, and saves at i = 0, 50, 100
      // and 150 while the others are still setting.
      for (int i = 0; i < 200; ++i) {
        Preferences::SetInt(fmt::format("t{}-{}", t, i), i);
        if (i % 50 == 0) Preferences::Save();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(Preferences::Keys().size(), 800u);
  // The threads last save at i = 150, so the later keys may exist only in memory until this save.
  Preferences::Save();
  Preferences::Reload();
  EXPECT_EQ(Preferences::Keys().size(), 800u);
  EXPECT_EQ(Preferences::GetInt("t3-199"), 199);
}

// ---- Saving ----

TEST_F(PreferencesTest, SaveWritesOnlyWhenSomethingChanged) {
  Preferences::Save();
  EXPECT_FALSE(fs::exists(File("prefs.bin"))) << "saved a store nobody changed";

  Preferences::SetInt("a", 1);
  Preferences::SetFloat("zero", 0.0f);
  Preferences::Save();
  ASSERT_TRUE(fs::exists(File("prefs.bin")));

  // With the file gone, any save that writes shows up as the file coming back.
  const struct {
    const char* label;
    std::function<void()> change;
    bool writes;
  } cases[] = {
      {"nothing", [] {}, false},
      {"the same int", [] { Preferences::SetInt("a", 1); }, false},
      {"the same float", [] { Preferences::SetFloat("zero", 0.0f); }, false},
      {"deleting an absent key", [] { Preferences::DeleteKey("absent"); }, false},
      {"another int", [] { Preferences::SetInt("a", 2); }, true},
      {"-0 over 0", [] { Preferences::SetFloat("zero", -0.0f); }, true},
      {"the same value as another type", [] { Preferences::SetFloat("a", 2.0f); }, true},
      {"a new key", [] { Preferences::SetString("s", "x"); }, true},
      {"deleting a key", [] { Preferences::DeleteKey("s"); }, true},
      {"deleting all", [] { Preferences::DeleteAll(); }, true},
      {"deleting all of nothing", [] { Preferences::DeleteAll(); }, false},
      {"a reload", [] { Preferences::Reload(); }, false},
  };
  // The cases run in order on one store and build on each other: "another int" leaves a at 2 for
  // the type change after it, and "deleting all of nothing" needs the store emptied just before.
  // -0 over 0 has to write although the two floats compare equal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(File("prefs.bin"));
    c.change();
    Preferences::Save();
    EXPECT_EQ(fs::exists(File("prefs.bin")), c.writes);
  }
}

TEST_F(PreferencesTest, UnsavedChangesAreGoneAfterAReload) {
  Preferences::SetInt("kept", 1);
  Preferences::Save();
  Preferences::SetInt("lost", 2);
  // Overwriting a saved key is undone by the reload just as adding a new one is.
  Preferences::SetInt("kept", 5);
  Preferences::Reload();
  EXPECT_EQ(Preferences::GetInt("kept"), 1);
  EXPECT_FALSE(Preferences::HasKey("lost"));
}

TEST_P(PreferencesCommitTest, EachSaveKeepsThePreviousFileAsTheBackup) {
  Preferences::SetInt("v", 1);
  Preferences::Save();
  EXPECT_FALSE(fs::exists(File("prefs.bin.bak"))) << "nothing to back up on the first save";
  const std::optional<std::string> first = ReadWholeFile(File("prefs.bin"));

  Preferences::SetInt("v", 2);
  Preferences::Save();
  // The backup is the earlier file byte for byte, not a fresh encoding of the new values.
  EXPECT_EQ(ReadWholeFile(File("prefs.bin.bak")), first);
  EXPECT_NE(ReadWholeFile(File("prefs.bin")), first);
  EXPECT_FALSE(fs::exists(File("prefs.bin.tmp")));
  EXPECT_FALSE(fs::exists(File("prefs.bin.bak.tmp")));
}

TEST_P(PreferencesCommitTest, ADirectoryInTheWayFailsTheSaveAndStays) {
  int value = 0;
  for (const char* name : {"prefs.bin", "prefs.bin.bak"}) {
    SCOPED_TRACE(name);
    // The counter makes every set a real change, since an unchanged store would skip the write.
    // The first pass saves 1 and fails on 2, the second saves 3 and fails on 4.
    Preferences::SetInt("v", ++value);
    ASSERT_TRUE(Preferences::Save());
    fs::remove(File(name));
    // The inner directory keeps the obstacle non-empty, so a plain remove cannot clear it out of
    // the way.
    fs::create_directories(File(name) / "inside");
    // Taken anew in each pass, or the message from the first pass would satisfy the check in the
    // second.
    const std::size_t from = DeviceLog().Size();
    Preferences::SetInt("v", ++value);
    EXPECT_FALSE(Preferences::Save());
    EXPECT_TRUE(DeviceLog().Contains("prefs.bin: cannot save (", from));
    EXPECT_TRUE(fs::is_directory(File(name) / "inside"));
    EXPECT_FALSE(fs::exists(File("prefs.bin.tmp")));
    fs::remove_all(File(name));
  }
}

TEST_P(PreferencesCommitTest, LeftoversOfAKilledSaveAreHarmless) {
  Preferences::SetInt("v", 1);
  Preferences::Save();
  const std::optional<std::string> first = ReadWholeFile(File("prefs.bin"));
  // Both temporary names now hold junk, as if a save had stopped halfway. The next save has to
  // replace them, and neither it nor the reload may log anything.
  persist::ReplaceFile(File("prefs.bin.tmp"), "torn");
  persist::ReplaceFile(File("prefs.bin.bak.tmp"), "torn");

  Preferences::SetInt("v", 2);
  Preferences::Save();
  EXPECT_EQ(ReadWholeFile(File("prefs.bin.bak")), first);
  Preferences::Reload();
  EXPECT_EQ(Preferences::GetInt("v"), 2);
  EXPECT_EQ(LinesLogged(), 0u);
}


TEST_P(PreferencesCommitTest, LeftoverNamesOfTheLiveFileAreReplacedNotWrittenThrough) {
  // A save killed after it made the backup's second name leaves a hard link to the live file;
  // the temp name may be one as well. Neither may be written through.
  Preferences::SetInt("v", 1);
  Preferences::Save();
  const std::optional<std::string> first = ReadWholeFile(File("prefs.bin"));
  // A hard link is a second name for the same file, so writing into either temporary name would
  // change the contents of prefs.bin too.
  fs::create_hard_link(File("prefs.bin"), File("prefs.bin.bak.tmp"));
  fs::create_hard_link(File("prefs.bin"), File("prefs.bin.tmp"));

  Preferences::SetInt("v", 2);
  EXPECT_TRUE(Preferences::Save());
  EXPECT_EQ(ReadWholeFile(File("prefs.bin.bak")), first) << "the backup was written through";
  // A count of 1 means the new prefs.bin shares its file with no other name, neither the backup
  // nor a leftover.
  EXPECT_EQ(fs::hard_link_count(File("prefs.bin")), 1u);
  Preferences::Reload();
  EXPECT_EQ(Preferences::GetInt("v"), 2);
}
TEST_F(PreferencesTest, AFailedSaveIsLoggedAndRetried) {
  Preferences::SetInt("v", 1);
  fs::create_directory(File("prefs.bin.tmp"));  // in the way of the temp file
  Preferences::Save();
  EXPECT_TRUE(Logged("prefs.bin: cannot save ("));
  EXPECT_FALSE(fs::exists(File("prefs.bin")));

  fs::remove(File("prefs.bin.tmp"));
  Preferences::Save();  // still dirty
  // The reload drops whatever is only in memory, so finding the value afterwards shows that the
  // second save reached the disk.
  Preferences::Reload();
  EXPECT_EQ(Preferences::GetInt("v"), 1);
}

// ---- Loading ----

TEST_F(PreferencesTest, AMissingFileIsAnEmptyStoreAndNoError) {
  Preferences::Reload();
  EXPECT_TRUE(Preferences::Keys().empty());
  EXPECT_EQ(LinesLogged(), 0u);
}

/// A well-sealed file of this magic and version whose entries, all under the key "k", have these tags.
std::string Crafted(const char (&magic)[5], uint16_t version, std::initializer_list<uint8_t> tags) {
  // The array of 5 takes a four-letter literal and its terminating zero. The entry count goes into
  // the header, so it has to match the number of entries written below.
  persist::Encoder out({{magic[0], magic[1], magic[2], magic[3]}, version, ""}, tags.size());
  for (uint8_t tag : tags) {
    out.U8(tag);
    out.Str("k");
    out.U32(5);
  }
  // Sealing gives the file a valid checksum, so the loader has to refuse it for its contents
  // rather than as a mismatch.
  return std::move(out).Seal();
}

// One way to spoil a file: apply takes the good bytes and returns the bad ones, and reason is the
// text the log must give between "prefs.bin: " and what was done about it.
struct Damage {
  const char* label;
  std::string (*apply)(std::string good);
  const char* reason;
};

// The order matters: other tests pick the flipped byte as entry 2 and the newer version as entry
// 4, so new cases belong at the end.
std::vector<Damage> Damages() {
  using S = std::string;
  return {
      {"empty", [](S) { return S(); }, "file is damaged (empty)"},
      {"truncated", [](S b) { return b.substr(0, b.size() / 2); }, "file is damaged (checksum mismatch)"},
      {"flipped byte",
       [](S b) {
         // A single flipped bit is enough for the checksum to notice; at() throws if the file is
         // shorter than 13 bytes.
         b.at(12) ^= 1;
         return b;
       },
       "file is damaged (checksum mismatch)"},
      {"a save file", [](S) { return Crafted("TDSF", 1, {0}); }, "not a preferences file (wrong magic)"},
      {"newer version", [](S) { return Crafted("TDPF", 7, {0}); },
       "written by a newer format (version 7; this build reads up to 1)"},
      {"unknown type tag", [](S) { return Crafted("TDPF", 1, {3}); }, "unknown type tag 3"},
      {"a key twice",
       [](S) {
         // Both entries are written under "k", which makes the second a duplicate.
         return Crafted("TDPF", 1, {0, 0});
       },
       "file is damaged (a key appears twice)"},
  };
}

class DamagedPreferencesTest : public PreferencesTest {
 protected:
  /// Two saves: the backup holds {v=1}, the file {v=2, extra}; then the file is damaged.
  std::string SaveTwiceAndDamage(const Damage& d) {
    Preferences::SetInt("v", 1);
    Preferences::Save();
    Preferences::SetInt("v", 2);
    Preferences::SetString("extra", "x");
    Preferences::Save();
    std::string damaged = d.apply(*ReadWholeFile(File("prefs.bin")));
    persist::ReplaceFile(File("prefs.bin"), damaged);
    // Moves the log mark past the two saves, so the checks that follow see only what the reload
    // writes.
    logFrom_ = DeviceLog().Size();
    return damaged;
  }
};

TEST_F(DamagedPreferencesTest, ADamagedFileIsKeptAsideAndTheBackupRestored) {
  for (const Damage& d : Damages()) {
    SCOPED_TRACE(d.label);
    const std::string damaged = SaveTwiceAndDamage(d);
    Preferences::Reload();
    // The backup is one save behind, so v is back at 1 and "extra" is gone.
    EXPECT_EQ(Snapshot(), "v=int 1;");
    EXPECT_TRUE(Logged(std::string("prefs.bin: ") + d.reason + "; kept aside as prefs.bin.corrupt"));
    EXPECT_TRUE(Logged("prefs.bin: restored the preferences from prefs.bin.bak"));
    // The set-aside file is not removed between passes, so from the second pass on this also
    // checks that a newer damaged file takes over the name.
    EXPECT_EQ(ReadWholeFile(File("prefs.bin.corrupt")), damaged);
    EXPECT_EQ(ReadWholeFile(File("prefs.bin")), ReadWholeFile(File("prefs.bin.bak"))) << "restored at once";

    logFrom_ = DeviceLog().Size();
    Preferences::Reload();  // a relaunch finds the restored file
    EXPECT_EQ(Snapshot(), "v=int 1;");
    EXPECT_EQ(LinesLogged(), 0u);
    // Empties the store and removes the backup, so the next pass starts clean and its backup can
    // only come from its own saves.
    Preferences::DeleteAll();
    Preferences::Save();
    fs::remove(File("prefs.bin.bak"));
  }
}

TEST_F(DamagedPreferencesTest, WithoutAUsableBackupTheStoreStartsEmpty) {
  const struct {
    const char* label;
    std::function<void(const fs::path&)> backup;
    const char* why;
  } cases[] = {
      {"no backup", [](const fs::path& p) { fs::remove(p); }, "file not found"},
      {"damaged backup", [](const fs::path& p) { persist::ReplaceFile(p, "TDPF junk"); },
       "file is damaged (truncated)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The damage to the main file stays the same, a flipped byte, so that only the state of the
    // backup varies.
    const std::string damaged = SaveTwiceAndDamage(Damages()[2]);
    c.backup(File("prefs.bin.bak"));
    Preferences::Reload();
    EXPECT_TRUE(Preferences::Keys().empty());
    EXPECT_TRUE(Logged("prefs.bin: file is damaged (checksum mismatch); kept aside as prefs.bin.corrupt"));
    EXPECT_TRUE(Logged(std::string("prefs.bin: no usable backup (prefs.bin.bak: ") + c.why +
                       "); starting with empty preferences"));
    EXPECT_EQ(ReadWholeFile(File("prefs.bin.corrupt")), damaged);
    // The damaged file was moved away and nothing restored, so no prefs.bin exists until a later
    // save writes one.
    EXPECT_FALSE(fs::exists(File("prefs.bin")));
    fs::remove(File("prefs.bin.bak"));
  }
}

TEST_F(DamagedPreferencesTest, AFileThatCannotBeKeptAsideIsNeverWrittenOver) {
  for (bool backup : {true, false}) {
    SCOPED_TRACE(backup ? "with a backup" : "without a backup");
    const std::string newer = SaveTwiceAndDamage(Damages()[4]);  // a newer build's store
    if (!backup) fs::remove(File("prefs.bin.bak"));
    fs::create_directory(File("prefs.bin.corrupt"));  // the set-aside name is taken
    Preferences::Reload();
    EXPECT_TRUE(Logged("prefs.bin: written by a newer format (version 7; this build reads up to 1); cannot be kept "
                       "aside"));
    EXPECT_TRUE(Logged("the preferences run from memory and are not saved"));
    EXPECT_TRUE(Preferences::MemoryOnly());
    // With a backup its values are loaded although nothing is written to disk; LostToDamage is
    // true only when there was none to load.
    EXPECT_EQ(Snapshot(), backup ? "v=int 1;" : "");
    EXPECT_EQ(Preferences::LostToDamage(), !backup);

    Preferences::SetInt("v", 3);
    EXPECT_FALSE(Preferences::Save()) << "the store is not on disk";
    EXPECT_EQ(Preferences::GetInt("v"), 3) << "but runs on in memory";
    // The newer file must keep its exact bytes, since the copy that would have preserved it could
    // not be made.
    EXPECT_EQ(ReadWholeFile(File("prefs.bin")), newer);
    fs::remove(File("prefs.bin.corrupt"));
    fs::remove(File("prefs.bin"));
    // With both obstacles gone, a reload ends the memory-only state and saving succeeds again.
    Preferences::Reload();
    EXPECT_FALSE(Preferences::MemoryOnly());
    EXPECT_TRUE(Preferences::Save());
  }
}

// ---- The golden file: the byte format must not drift ----

fs::path GoldenPrefs() { return fs::path(TRUCKGAME_TEST_DIR) / "golden" / "prefs.bin"; }

// Describe joins entries in the order given, so this list has to stay sorted by key to match a
// snapshot of the store.
const Entries kGolden = {
    // sorted, as the store lists them
    {"HighScore", int32_t{9001}},
    {"MusicVolume", 0.8f},
    {"Offset", int32_t{-17}},
    {"PlayerName", std::string("Zoë Łódź 運転手 🚚")},
};

TEST_F(PreferencesTest, TheGoldenFileReadsBackEveryValue) {
  ASSERT_TRUE(fs::exists(GoldenPrefs()));
  // Works on a copy in the temporary directory, so the golden file itself is never written by the
  // store.
  fs::copy_file(GoldenPrefs(), File("prefs.bin"));
  Preferences::Reload();
  EXPECT_EQ(LinesLogged(), 0u);
  EXPECT_EQ(Snapshot(), Describe(kGolden));
  EXPECT_EQ(Bits(Preferences::GetFloat("MusicVolume")), Bits(0.8f));
}

TEST_F(PreferencesTest, SavingTheGoldenValuesGivesTheGoldenBytes) {
  // Each value goes in through the setter of its own type, because the type tag is part of the
  // bytes compared below.
  for (const auto& [key, value] : kGolden) {
    if (auto* i = std::get_if<int32_t>(&value)) Preferences::SetInt(key, *i);
    if (auto* f = std::get_if<float>(&value)) Preferences::SetFloat(key, *f);
    if (auto* s = std::get_if<std::string>(&value)) Preferences::SetString(key, *s);
  }
  Preferences::Save();
  ASSERT_TRUE(fs::exists(GoldenPrefs()));
  // Reading the golden file back would not notice a changed writer; comparing whole files catches
  // any difference in order, header or encoding.
  EXPECT_EQ(ReadWholeFile(File("prefs.bin")), ReadWholeFile(GoldenPrefs()));
}

}  // namespace
}  // namespace engine
