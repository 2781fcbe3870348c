// The payout with damaged or unusual save data: it adds to the cash stored at that moment, saves
// every value it can, shows the finish screen, and stops at the integer limit; a damaged player
// file still gives a playable level and is told once.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>

#include "engine/Application.h"
#include "engine/Time.h"
#include "engine/persist/AtomicFile.h"
#include "engine/persist/Preferences.h"
#include "engine/persist/SaveFile.h"
#include "engine/ui/UILabel.h"
#include "game/GameVariables.h"
#include "game/JobProperty.h"
#include "game/UIManager.h"
#include "menus/PlayerFiles.h"
#include "support/LevelFixture.h"

namespace tg {
namespace {

namespace fs = std::filesystem;
const fs::path kFixtures = fs::path(TRUCKGAME_TEST_DIR) / "fixtures/damaged";

// Fixture for paying out a job while the save files are in a chosen state. The helpers write the
// player record or plant a damaged file, Pay runs the finish, and the tests then compare the file,
// the registry and the screen.
class PayoutTest : public testing_support::LevelFixture {
 protected:
  static void SetCashAndExperience(int cash, int experience) {
    // Reads the record first and changes two fields, so whatever else it holds is written back as
    // it was.
    PlayerRecord p = PlayerFiles::ReadPlayer();
    p.cash = cash;
    p.experience = experience;
    PlayerFiles::WritePlayer(p);
  }
  static void PutFixture(const std::string& file, const std::string& fixture) {
    // Copies the raw bytes, with no save-file writer in between that would produce a well-formed
    // file. The fixture must exist, as the result of reading it is dereferenced at once.
    persist::ReplaceFile(Application::persistentDataPath() / file, *persist::ReadWholeFile(kFixtures / fixture));
  }
  /// Uncoupling in the zone: the finish screen pays a job of this price and experience.
  void Pay(int price, int experience) {
    JobProperty job;
    job.JobPrice = price;
    job.experience = experience;
    // The finish takes its job from the registry, so this must be set before playFinish, whose
    // argument is just the truck's transform.
    GameVariables::selectedJob = job;
    UIManager* hud = GameVariables::uiManager.get();
    ASSERT_NE(hud, nullptr);
    VehicleController* truck = GameVariables::carController.get();
    ASSERT_NE(truck, nullptr);
    // A recognisable amount, looked for afterwards in the preferences.
    truck->fuel = 0.4f;
    hud->playFinish(&truck->transform());
  }
  void ExpectFinishScreenShown() {
    EXPECT_EQ(Time::timeScale(), 0);
    EXPECT_TRUE(Object("Finish") && Object("Finish")->activeInHierarchy());
  }
};

TEST_F(PayoutTest, APayoutAddsToTheCashStoredAtThatMomentAndSavesEveryValueItCan) {
  struct Case {
    const char* label;
    std::function<void()> damage;  // after the level has loaded, before the payout
  };
  const Case cases[] = {
      {"sound files", [] {}},
      {"truck file missing", [] { fs::remove(Application::persistentDataPath() / "Vehicle0.bytes"); }},
      {"truck file damaged", [] { PutFixture("Vehicle0.bytes", "Vehicle-truncated.bytes"); }},
      {"truck file in the way",
       [] {
         // The case runs this twice. Removing also works on an empty directory, and creating one
         // that exists is no error.
         fs::remove(Application::persistentDataPath() / "Vehicle0.bytes");
         // A directory under the file's name keeps the file from being written, and the one under
         // the .corrupt name also blocks moving the obstacle aside to there.
         fs::create_directory(Application::persistentDataPath() / "Vehicle0.bytes");
         fs::create_directory(Application::persistentDataPath() / "Vehicle0.bytes.corrupt");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // remove_all, since the path may be a directory left by the case above that puts one in the
    // way.
    fs::remove_all(Application::persistentDataPath() / "Vehicle0.bytes");
    fs::remove_all(Application::persistentDataPath() / "Vehicle0.bytes.corrupt");
    Launch();
    SetCashAndExperience(5000, 20);
    // Damaged before the level: the truck's set-up must still load the cash.
    c.damage();
    LoadLevel(1.5);
    EXPECT_EQ(GameVariables::cash, 5000);
    // The file now holds more than the registry, which still has 5000. Paying 1409 must give 7000
    // + 1409 = 8409; adding to the registry's figure would give 6409. Likewise the experience is
    // 30 + 33 = 63.
    SetCashAndExperience(7000, 30);  // spent or earned elsewhere since the level started
    // Repeated because the level's set-up may have put the truck file right since the first time.
    c.damage();
    Pay(1409, 33);
    ExpectFinishScreenShown();
    PlayerRecord saved = PlayerFiles::ReadPlayer();
    EXPECT_EQ(saved.cash, 8409);
    EXPECT_EQ(saved.experience, 63);
    EXPECT_EQ(GameVariables::cash, 8409);
    EXPECT_FLOAT_EQ(Preferences::GetFloat("Fuel"), 0.4f) << "the fuel is saved whatever the truck file";
    EXPECT_EQ(Preferences::GetInt("done_first_mission"), 1);
  }
}

TEST_F(PayoutTest, AnUnreadableExperienceStillShowsTheFinishScreenAndPays) {
  for (const char* fixture : {"PlayerData-experience-float.bytes", "PlayerData-no-experience.bytes",
                              "PlayerData-flipped.bytes", "PlayerData-truncated.bytes"}) {
    SCOPED_TRACE(fixture);
    Launch();
    SetCashAndExperience(5000, 20);
    SetCashAndExperience(5000, 20);  // the last good copy
    LoadLevel(1.5);
    // Damaged after loading, so the payout is what meets the bad file, while the level itself
    // started from good data.
    PutFixture("PlayerData.bytes", fixture);
    Pay(700, 15);
    ExpectFinishScreenShown();
    // The label shows what this job pays, not the new balance, which is 5700.
    EXPECT_EQ(GameVariables::uiManager->_txtTotalCash->text, "700");
    PlayerRecord saved = PlayerFiles::ReadPlayer();
    // The sums start from the backup's values: 5000 + 700 and 20 + 15.
    EXPECT_EQ(saved.cash, 5700);
    EXPECT_EQ(saved.experience, 35);
  }
}

TEST_F(PayoutTest, CashAndExperienceStopAtTheIntegerLimit) {
  Launch();
  SetCashAndExperience(INT_MAX - 100, INT_MAX - 5);
  SaveFile::SaveEntry("DoublePayout", true);
  LoadLevel(1.5);
  // The price is 1073741833. Doubled by the DoublePayout entry it would be 2147483666, which is 19
  // above INT_MAX, so the total has to be capped before it is added to cash that is itself 100
  // below the limit.
  Pay(INT_MAX / 2 + 10, 33);
  PlayerRecord saved = PlayerFiles::ReadPlayer();
  EXPECT_EQ(saved.cash, INT_MAX);
  EXPECT_EQ(saved.experience, INT_MAX);
  EXPECT_EQ(GameVariables::uiManager->_totalCash, INT_MAX);
}

TEST_F(PayoutTest, ADamagedPlayerFileGivesAPlayableLevelAndIsToldOnce) {
  for (bool lastGoodCopy : {true, false}) {
    SCOPED_TRACE(lastGoodCopy ? "restored from the last good copy" : "first-run values");
    Launch();
    SetCashAndExperience(2500, 20);
    SetCashAndExperience(2500, 20);
    // Without the backup there is nothing to restore from, and the cash falls back to the
    // first-run 0.
    if (!lastGoodCopy) fs::remove(Application::persistentDataPath() / "PlayerData.bytes.bak");
    PutFixture("PlayerData.bytes", "PlayerData-flipped.bytes");
    // Takes away any notice still waiting, so that the one found below comes from the start that
    // follows.
    PlayerFiles::TakeRepairNotice();
    Launch();  // a later start
    LoadLevel(1.5);
    ASSERT_NE(GameVariables::carController.get(), nullptr) << "the level has its truck";
    EXPECT_EQ(GameVariables::cash, lastGoodCopy ? 2500 : 0);
    auto* message = On<UILabel>("MessageLabel");
    ASSERT_NE(message, nullptr);
    // Searched for as a part of the text, since the label may hold other words too.
    EXPECT_NE(message->text.find(PlayerFiles::kRepairNotice), std::string::npos) << message->text;

    LoadLevel(1.5);  // the next level: nothing to tell
    EXPECT_EQ(On<UILabel>("MessageLabel")->text.find(PlayerFiles::kRepairNotice), std::string::npos);
  }
}

TEST_F(PayoutTest, TheBackgroundPauseLeavesTheFinishScreenAsItIs) {
  Launch();
  LoadLevel(1.5);
  Pay(700, 15);
  UIManager* hud = GameVariables::uiManager.get();
  // During play this call opens the pause menu at once; with the finish screen up it must do
  // nothing, and neither must the return to the foreground below.
  hud->OnApplicationPause(true);
  Frames(1);
  hud->OnApplicationPause(false);
  Frames(30);
  EXPECT_EQ(Object("Pause"), nullptr) << "no pause menu over it";
  ExpectFinishScreenShown();
}

}  // namespace
}  // namespace tg
