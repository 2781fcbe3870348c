// The player's files: a damaged or missing file, or one bad value in it, is repaired from the last
// good copy or else from its first-run values, every other file and value stays as it was, and a
// damaged preference store is not taken for a fresh install.
#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>

#include "engine/persist/AtomicFile.h"
#include "engine/persist/SaveFile.h"
#include "game/GameVariables.h"
#include "menus/PlayerFiles.h"
#include "menus/SaveData.h"
#include "menus/Saver.h"
#include "support/GameFixture.h"
#include "support/PlayerFileVersions.h"

namespace {

namespace fs = std::filesystem;
using namespace engine;
using testing_support::GameFixture;
using testing_support::FileCase;
using testing_support::FileCases;
using tg::PlayerFiles;

// Puts the player's files into a bad state, then reads them through PlayerFiles or starts again,
// and compares both the values and the raw bytes on disk. A write moves the former content into
// the file's .bak copy, so the tests write twice to get a backup they know. Damaged files come
// from the fixtures directory or are made from good bytes by Damages. The file cases number their
// contents: 0 stands for the first-run values, 1 and 2 for later writes.
const fs::path kFixtures = fs::path(TRUCKGAME_TEST_DIR) / "fixtures/damaged";

class PlayerFilesTest : public GameFixture {
 protected:
  void StartWriter() { BuildFromScene("scenes/MainMenu.json", "SaveData"); }
  /// A later start: the first-run writer checks every file.
  void Restart() {
    Relaunch();
    StartWriter();
  }
  std::string Bytes(const std::string& file) { return persist::ReadWholeFile(dataDir() / file).value_or("<none>"); }
  void Put(const std::string& file, const std::string& bytes) { persist::ReplaceFile(dataDir() / file, bytes); }
  void PutFixture(const std::string& file, const std::string& fixture) {
    Put(file, *persist::ReadWholeFile(kFixtures / fixture));
  }
  /// Every player file's bytes but `except`'s, to show that a repair touched no other file.
  std::map<std::string, std::string> Others(const std::string& except) {
    std::map<std::string, std::string> all;
    for (const char* f : {"PlayerData.bytes", "Settings.bytes", "GameData.bytes", "Vehicle0.bytes", "Vehicle1.bytes",
                          "prefs.bin", "DoublePayout.bytes"})
      if (f != except) all[f] = Bytes(f);
    return all;
  }
};

struct Damage {
  const char* label;
  std::function<std::optional<std::string>(std::string good)> apply;  // nullopt: the file is removed
};

// Each entry turns a file's good bytes into damaged ones. "missing" and "empty" are separate
// cases: nullopt removes the file, while an empty string leaves a file of zero bytes.
std::vector<Damage> Damages() {
  return {
      {"missing", [](std::string) { return std::nullopt; }},
      {"empty", [](std::string) { return std::string(); }},
      {"truncated", [](std::string b) { return b.substr(0, b.size() / 2); }},
      {"flipped byte",
       [](std::string b) {
         // Flips a single bit in the middle and keeps the length, for example 0x41 becomes 0x51,
         // so the file's size gives no hint of the damage. at() throws on an empty file instead of
         // writing outside it.
         b.at(b.size() / 2) ^= 0x10;
         return b;
       }},
      {"not a save file", [](std::string) { return *persist::ReadWholeFile(kFixtures / "not-a-save-file.bytes"); }},
  };
}

TEST_F(PlayerFilesTest, ADamagedFileIsRestoredFromItsLastGoodCopyAndNothingElseChanges) {
  StartWriter();
  for (const FileCase& f : FileCases())
    for (const Damage& d : Damages()) {
      SCOPED_TRACE(std::string(f.file) + ", " + d.label);
      f.write(1);
      f.write(2);  // the last good copy now holds version 1
      ASSERT_EQ(f.read(), 2);
      // The damage is done to version 2, so reading 1 after the restart proves that the backup was
      // used.
      std::optional<std::string> damaged = d.apply(Bytes(f.file));
      if (damaged)
        Put(f.file, *damaged);
      else
        fs::remove(dataDir() / f.file);
      // Drops any notice left from before, so the one checked below belongs to this repair.
      PlayerFiles::TakeRepairNotice();
      const auto others = Others(f.file);

      Restart();
      EXPECT_EQ(f.read(), 1);
      EXPECT_EQ(Others(f.file), others);
      // A file that was removed has no bytes to keep aside; in the other cases the .corrupt copy
      // must hold them unchanged.
      if (damaged) {
        EXPECT_EQ(Bytes(std::string(f.file) + ".corrupt"), *damaged);
      }
      EXPECT_TRUE(DeviceLog().Contains(std::string(f.file) + ": "));
      EXPECT_TRUE(PlayerFiles::TakeRepairNotice());
      EXPECT_FALSE(PlayerFiles::TakeRepairNotice()) << "told once";

      // Repaired on disk: the next start finds nothing to do.
      const std::string repaired = Bytes(f.file);
      Restart();
      EXPECT_EQ(Bytes(f.file), repaired);
      EXPECT_FALSE(PlayerFiles::TakeRepairNotice());
    }
}

TEST_F(PlayerFilesTest, WithoutALastGoodCopyOnlyThatFileTakesItsFirstRunValues) {
  StartWriter();
  for (const FileCase& f : FileCases()) {
    SCOPED_TRACE(f.file);
    f.write(2);
    // With the backup gone as well, only the first-run values are left to repair from, hence the 0
    // expected below.
    fs::remove(dataDir() / (std::string(f.file) + ".bak"));
    PutFixture(f.file, "not-a-save-file.bytes");
    const auto others = Others(f.file);
    Restart();
    EXPECT_EQ(f.read(), 0);
    EXPECT_EQ(Others(f.file), others);
  }
}

TEST_F(PlayerFilesTest, OneBadValueIsRestoredAndTheRestOfTheFileKept) {
  StartWriter();
  tg::PlayerRecord good = PlayerFiles::ReadPlayer();
  good.experience = 40;
  PlayerFiles::WritePlayer(good);
  PlayerFiles::WritePlayer(good);  // the last good copy holds 40 too
  struct Case {
    const char* fixture;
    int experience;  // from the last good copy
  };
  for (Case c : {Case{"PlayerData-experience-float.bytes", 40}, Case{"PlayerData-no-experience.bytes", 40}}) {
    SCOPED_TRACE(c.fixture);
    PutFixture("PlayerData.bytes", c.fixture);
    tg::PlayerRecord p = PlayerFiles::ReadPlayer();
    EXPECT_EQ(p.experience, c.experience);
    // The backup written above holds the first-run cash of 0, so in the first round 5000 can only
    // have come from the damaged file itself.
    EXPECT_EQ(p.cash, 5000) << "the readable values stay";
    EXPECT_EQ(p.lastPosition.position, Vector3(3, 0, -40));
    // Read straight from the file, to show that the repaired value reached the disk and not just
    // the returned record.
    EXPECT_EQ(SaveFileReader::Open("PlayerData.bytes").ReadInt("Experience"), c.experience);
    EXPECT_TRUE(DeviceLog().Contains("PlayerData.bytes: missing or unreadable Experience"));
  }

  // Unnamed values: a short settings file keeps the three it has; a volume that is no number
  // takes the first-run one.
  PutFixture("Settings.bytes", "Settings-short.bytes");
  // Without a backup the value missing from the short file has to come from the first-run ones,
  // where the music is on.
  fs::remove(dataDir() / "Settings.bytes.bak");
  tg::SettingsRecord s = PlayerFiles::ReadSettings();
  EXPECT_EQ(s.musicVolume, 0.5f);
  EXPECT_EQ(s.graphicsLevel, 2);
  EXPECT_EQ(s.controller, 1);
  EXPECT_TRUE(s.musicOn);
  PutFixture("Settings.bytes", "Settings-volume-nan.bytes");
  EXPECT_EQ(PlayerFiles::ReadSettings().musicVolume, 1.0f);
}

TEST_F(PlayerFilesTest, AFileThatCannotBeKeptAsideIsNeverWrittenOver) {
  StartWriter();
  tg::PlayerRecord p = PlayerFiles::ReadPlayer();
  p.cash = 700;
  // The first write puts 700 into the file, the second moves it into the backup too.
  PlayerFiles::WritePlayer(p);
  PlayerFiles::WritePlayer(p);
  PutFixture("PlayerData.bytes", "PlayerData-flipped.bytes");
  fs::create_directory(dataDir() / "PlayerData.bytes.corrupt");  // the name is taken
  const std::string damaged = Bytes("PlayerData.bytes");

  EXPECT_EQ(PlayerFiles::ReadPlayer().cash, 700);  // the last good copy, in memory
  EXPECT_TRUE(DeviceLog().Contains("PlayerData.bytes: cannot be kept aside"));
  p.cash = 900;
  // Writing would destroy the only copy of the damaged bytes, so it is refused as long as they
  // cannot be kept aside.
  EXPECT_THROW(PlayerFiles::WritePlayer(p), SaveFileError);
  Restart();
  // The start's own check holds to the same rule: it leaves the damaged bytes exactly as they
  // were.
  EXPECT_EQ(Bytes("PlayerData.bytes"), damaged);
}

TEST_F(PlayerFilesTest, ADamagedPreferenceStoreKeepsTheSaveFiles) {
  StartWriter();
  tg::PlayerRecord p = PlayerFiles::ReadPlayer();
  p.cash = 5000;
  PlayerFiles::WritePlayer(p);
  tg::VehicleProperty bought = PlayerFiles::ReadVehicle(2);
  // A first run leaves truck 2 locked, so finding it unlocked later shows that its file was not
  // rewritten.
  bought._unlocked = true;
  PlayerFiles::WriteVehicle(2, bought);
  Preferences::SetFloat("Fuel", 0.3f);
  Preferences::Save();
  const auto saves = Others("prefs.bin");

  struct Case {
    const char* label;
    const char* fixture;
  };
  for (Case c : {Case{"flipped", "not-a-save-file.bytes"}, Case{"newer version", "prefs-newer.bin"}}) {
    SCOPED_TRACE(c.label);
    Preferences::Save();
    PutFixture("prefs.bin", c.fixture);
    fs::remove(dataDir() / "prefs.bin.bak");  // no usable backup either
    Restart();
    // Version is set again although the save files keep their bytes. This is where an unreadable
    // store differs from one that was emptied on purpose, after which the first-run writer
    // rewrites the files.
    EXPECT_EQ(Preferences::GetInt("Version"), 1);
    EXPECT_EQ(Others("prefs.bin"), saves);
    EXPECT_EQ(PlayerFiles::ReadPlayer().cash, 5000);
    EXPECT_TRUE(PlayerFiles::ReadVehicle(2)._unlocked);
    EXPECT_EQ(tg::GameVariables::fuelInput, 1.0f) << "only the preferences start again";
  }
}

TEST_F(PlayerFilesTest, TheFuelLevelReadsWithinTheTank) {
  struct Case {
    const char* label;
    std::function<void()> store;
    float expected;
  };
  // Finite levels are clamped to the nearer end, 5 to 1 and -3 to 0. A value that is not finite is
  // not clamped but replaced by a full tank, so minus infinity gives 1 and not 0; a wrong type or
  // a missing key does the same.
  const Case cases[] = {
      {"half", [] { Preferences::SetFloat("Fuel", 0.5f); }, 0.5f},
      {"above full", [] { Preferences::SetFloat("Fuel", 5.0f); }, 1.0f},
      {"below empty", [] { Preferences::SetFloat("Fuel", -3.0f); }, 0.0f},
      {"not a number", [] { Preferences::SetFloat("Fuel", NAN); }, 1.0f},
      {"infinite", [] { Preferences::SetFloat("Fuel", -INFINITY); }, 1.0f},
      {"a text", [] { Preferences::SetString("Fuel", "full"); }, 1.0f},
      {"absent", [] { Preferences::DeleteKey("Fuel"); }, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.store();
    EXPECT_EQ(PlayerFiles::ReadFuel(), c.expected);
  }
  // The first-run writer hands the level the clamped value.
  StartWriter();
  Preferences::SetFloat("Fuel", 8.0f);
  Restart();
  EXPECT_EQ(tg::GameVariables::fuelInput, 1.0f);
}

TEST_F(PlayerFilesTest, SumsStopAtTheIntegerLimits) {
  struct Case {
    int a, b, sum;
  };
  // Plain int addition would overflow here, which is undefined in C++. INT_MAX - 10 plus 1409
  // would pass the limit by 1399 and stops at INT_MAX; INT_MIN + 1 minus 5 stops at INT_MIN in the
  // same way.
  for (Case c : {Case{5000, 1409, 6409}, Case{INT_MAX - 10, 1409, INT_MAX}, Case{INT_MAX, INT_MAX, INT_MAX},
                 Case{INT_MIN + 1, -5, INT_MIN}, Case{-7, 7, 0}})
    EXPECT_EQ(PlayerFiles::SaturatingAdd(c.a, c.b), c.sum) << c.a << " + " << c.b;

  Preferences::SetInt("timesPlayed", INT_MAX - 1);
  // The argument is added to the stored count, not put in its place: INT_MAX - 1 plus 5 stops at
  // INT_MAX.
  tg::Saver::SetTimesPlayed(5);
  EXPECT_EQ(tg::Saver::TimesPlayed(), INT_MAX);
  Preferences::SetInt("totalMoney", INT_MAX - 1);
  tg::Saver::increaseTotalMoney(100);
  EXPECT_EQ(tg::Saver::TotalMoney(), INT_MAX);
}

}  // namespace
