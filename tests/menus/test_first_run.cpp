// The first-run writer on the menu scene's real truck table.
#include <sys/stat.h>

#include <filesystem>

#include "engine/persist/SaveFile.h"
#include "game/GameVariables.h"
#include "menus/SaveData.h"
#include "support/GameFixture.h"

namespace {

using namespace engine;
using testing_support::GameFixture;

// Runs the menu scene's SaveData object against a data directory that is fresh, already set up,
// stripped of its preferences or blocked at one file, and checks what it wrote. StartWriter builds
// the object and thereby runs the writer; Relaunch stands for a new start and needs another
// StartWriter after it. The Version preference is the marker that ties the tests together: it
// becomes 1 once a first run has succeeded, and while it is absent the next start writes the files
// again.
class FirstRun : public GameFixture {
 protected:
  void StartWriter() { BuildFromScene("scenes/MainMenu.json", "SaveData"); }

  std::size_t TruckCount() {
    const nlohmann::json* doc = eng().scenes().Document("scenes/MainMenu.json");
    // The row count comes from the scene document itself, so the tests follow the table when
    // trucks are added. It relies on the table being in the object's first component; without the
    // object the result is 0, which the caller's minimum of 5 catches.
    for (auto& o : (*doc)["objects"])
      if (o.value("name", "") == "SaveData") return o["components"][0]["fields"]["_vehicles"].size();
    return 0;
  }

  ino_t Inode(const std::string& file) {
    struct stat st {};
    // A file swapped in by a rename has another inode number, so an equal number shows that the
    // file was not replaced, even where the new bytes would have been the same.
    EXPECT_EQ(::stat((dataDir() / file).c_str(), &st), 0) << file;
    return st.st_ino;
  }
};

TEST_F(FirstRun, FreshInstallHoldsEveryFirstRunValue) {
  StartWriter();
  SaveFileReader player = SaveFileReader::Open("PlayerData.bytes");
  EXPECT_EQ(player.ReadInt("Cash"), 0);
  EXPECT_EQ(player.ReadInt("Experience"), 0);
  EXPECT_EQ(player.ReadInt("SelectedVehicle"), 0);
  EXPECT_EQ(player.ReadInt("Level"), 1);
  player.ReadTransform("LastPosition");

  SaveFileReader settings = SaveFileReader::Open("Settings.bytes");
  // These entries are read by position, so the order of the calls is the layout of the file: a
  // float, two ints, a bool.
  EXPECT_EQ(settings.ReadNextFloat(), 1.0f);
  EXPECT_EQ(settings.ReadNextInt(), 1);
  EXPECT_EQ(settings.ReadNextInt(), 0);
  EXPECT_TRUE(settings.ReadNextBool());
  EXPECT_EQ(SaveFileReader::Open("GameData.bytes").ReadNextBoolArray(), (std::vector<bool>{false, false, false}));

  EXPECT_EQ(Preferences::GetInt("Version"), 1);
  EXPECT_EQ(Preferences::GetFloat("Fuel"), 1.0f);
  EXPECT_TRUE(SaveFile::EntryExists(tg::kPayoutDoublingEntry));
  EXPECT_FALSE(SaveFile::LoadEntry(tg::kPayoutDoublingEntry));
  EXPECT_EQ(tg::GameVariables::fuelInput, 1.0f);

  // One truck file per table row, each with the nineteen values in order; truck 0 owned and free.
  const std::size_t trucks = TruckCount();
  ASSERT_GE(trucks, 5u);
  for (std::size_t i = 0; i < trucks; ++i) {
    SaveFileReader truck = SaveFileReader::Open("Vehicle" + std::to_string(i) + ".bytes");
    for (const char* name : tg::kVehicleValueNames) EXPECT_TRUE(truck.Has(name)) << i << " " << name;
    EXPECT_EQ(truck.ReadBool("Unlocked"), i == 0);
    if (i == 0) {
      EXPECT_EQ(truck.ReadInt("Price"), 0);
    } else {
      // Prices must rise strictly from row to row. With truck 0 at 0, this also means that no
      // later truck is free.
      int previous = SaveFileReader::Open("Vehicle" + std::to_string(i - 1) + ".bytes").ReadInt("Price");
      EXPECT_GT(truck.ReadInt("Price"), previous);
    }
    EXPECT_EQ(truck.ReadBoolArray("Colors").size(), 8u);
  }
  EXPECT_FALSE(SaveFile::Exists("Vehicle" + std::to_string(trucks) + ".bytes"));

  // The preferences were flushed: a relaunch reads the same markers back.
  Relaunch();
  EXPECT_EQ(Preferences::GetInt("Version"), 1);
  EXPECT_EQ(Preferences::GetFloat("Fuel"), 1.0f);
}

TEST_F(FirstRun, LaterStartsOnlyCopyTheFuelLevel) {
  StartWriter();
  const ino_t player = Inode("PlayerData.bytes");
  const ino_t truck = Inode("Vehicle0.bytes");
  const ino_t settings = Inode("Settings.bytes");
  // Differs from the first-run level of 1, so the check at the end can tell a copied value from a
  // rewritten one.
  Preferences::SetFloat("Fuel", 0.25f);
  Relaunch();
  StartWriter();
  EXPECT_EQ(Inode("PlayerData.bytes"), player);
  EXPECT_EQ(Inode("Vehicle0.bytes"), truck);
  EXPECT_EQ(Inode("Settings.bytes"), settings);
  EXPECT_EQ(tg::GameVariables::fuelInput, 0.25f);
}

TEST_F(FirstRun, ClearedPreferencesRewriteEverySaveFileButKeepTheDoublingSwitch) {
  StartWriter();
  {
    // 5000 and 70 are not first-run values, so the zeros read after the restart can only come from
    // a rewrite.
    SaveFileWriter w = SaveFileWriter::Open("PlayerData.bytes");
    w.Write("Cash", 5000);
    w.Write("Experience", 70);
    w.Commit();
  }
  SaveFile::SaveEntry(tg::kPayoutDoublingEntry, true);
  // Without Version the next start counts as a first run; Save puts the emptied store on disk
  // before the relaunch.
  Preferences::DeleteAll();
  Preferences::Save();
  Relaunch();
  StartWriter();
  SaveFileReader player = SaveFileReader::Open("PlayerData.bytes");
  EXPECT_EQ(player.ReadInt("Cash"), 0);
  EXPECT_EQ(player.ReadInt("Experience"), 0);
  EXPECT_EQ(Preferences::GetInt("Version"), 1);
  EXPECT_EQ(Preferences::GetFloat("Fuel"), 1.0f);
  EXPECT_TRUE(SaveFile::LoadEntry(tg::kPayoutDoublingEntry));
}

TEST_F(FirstRun, AFailedWriteIsRepeatedAtTheNextStart) {
  // A directory where a truck file should go makes its commit fail.
  std::filesystem::create_directory(dataDir() / "Vehicle2.bytes");
  StartWriter();
  EXPECT_TRUE(DeviceLog().Contains("Vehicle2.bytes"));
  EXPECT_NE(Preferences::GetInt("Version"), 1);
  // The run stopped at the failed truck before it reached the player's file, and with Version
  // unset the next start repeats it.
  EXPECT_FALSE(SaveFile::Exists("PlayerData.bytes"));

  std::filesystem::remove(dataDir() / "Vehicle2.bytes");
  Relaunch();
  StartWriter();
  EXPECT_EQ(Preferences::GetInt("Version"), 1);
  EXPECT_EQ(SaveFileReader::Open("PlayerData.bytes").ReadInt("Cash"), 0);
  EXPECT_TRUE(SaveFile::Exists("Vehicle2.bytes"));
}

}  // namespace
