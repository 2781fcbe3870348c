// The menu screens in a launched game, where a script cannot look: the music's play position, a
// damaged truck file, the limited tween's snap back and what the level's spawner applies.
#include <gtest/gtest.h>

#include <fstream>

#include "app/App.h"
#include "content/Content.h"
#include "engine/Audio.h"
#include "engine/Log.h"
#include "engine/persist/SaveFile.h"
#include "engine/persist/TempDirectory.h"
#include "engine/render/Render.h"
#include "engine/ui/Tweens.h"
#include "engine/ui/UIButton.h"
#include "engine/ui/UIInput.h"
#include "engine/ui/UILabel.h"
#include "engine/vehicle/VehicleController.h"
#include "game/GameVariables.h"
#include "menus/GarageMenu.h"
#include "menus/MenuMusic.h"
#include "menus/PurchaseJournal.h"
#include "menus/TabManager.h"

namespace {

using namespace engine;

// Launches the app on a temporary data directory, finds objects by name, taps buttons and then
// looks at what a player cannot see: audio counters, the device log, component fields and the save
// files. A tap is followed by one frame so that its handler's effects are in place, and TapAndLoad
// also waits for the scene change. Save files are prepared before the step that reads them, be it
// a garage visit, a level load or a new launch. SpawnedTruck reuses the same fixture with a table
// of purchases.
class MenuScreens : public ::testing::Test {
 protected:
  MenuScreens() {
    app::LaunchOptions options;
    options.dataDir = dir_.path();
    game_ = std::make_unique<app::App>(options);
  }
  ~MenuScreens() override {
    game_.reset();
    tg::GameVariables::ResetStatics();
  }

  Engine& eng() { return game_->engine(); }
  GameObject& Object(const std::string& name) {
    // Names are expected to be unique among the loaded objects. A duplicate fails the test but the
    // first match is still returned; a missing object throws, as there is nothing to refer to.
    std::vector<GameObject*> found = eng().FindAll(name);
    EXPECT_EQ(found.size(), 1u) << name;
    if (found.empty()) throw std::runtime_error("no object " + name);
    return *found[0];
  }
  void Tap(const std::string& name) {
    UIInput::Of(eng())->Tap(Object(name));
    game_->Frame();
  }
  /// Taps a button that loads a scene and runs until that scene has run its first frame.
  void TapAndLoad(const std::string& name, int scene) {
    Tap(name);
    // Waits until loading has ended and the wanted scene is active, but for at most 10 frames, so
    // a button that loads nothing fails the check below instead of hanging the test.
    for (int i = 0; i < 10 && (eng().scenes().loading() || eng().scenes().activeScene().buildIndex != scene); ++i)
      game_->Frame();
    game_->Frame();
    ASSERT_EQ(eng().scenes().activeScene().buildIndex, scene);
  }
  tg::GarageMenu& Garage() {
    auto* g = eng().FindObjectOfType<tg::GarageMenu>();
    if (!g) throw std::runtime_error("no garage");
    return *g;
  }
  void Corrupt(const std::string& file) {
    std::ofstream out(dir_.path() / file, std::ios::binary | std::ios::trunc);
    out << "not a save file";
  }

  // Destroyed after game_, since members go in reverse order, so the directory is still there
  // while the app shuts down.
  persist::TempDirectory dir_{"truckgame-menus"};
  std::unique_ptr<app::App> game_;
};

TEST_F(MenuScreens, TheMusicPlaysOnAcrossMenuAndGarageWithoutRestarting) {
  auto* music = Object(tg::kMenuMusicObject).GetComponent<AudioSource>();
  ASSERT_NE(music, nullptr);
  EXPECT_TRUE(music->isPlaying());
  EXPECT_EQ(music->playCount(), 1);
  game_->RunFrames(30);
  // Taken after 30 frames, so that a restart would show as a smaller play time or as a second
  // play.
  const float before = music->playTime();
  TapAndLoad("BPlay", content::kGarageScene);
  TapAndLoad("BBack", content::kMainMenuScene);
  // Coming back to the menu must not leave a second music object beside the one that lived on
  // through the garage; the pointer check below shows that the survivor is the original.
  ASSERT_EQ(eng().FindAll(tg::kMenuMusicObject).size(), 1u);
  EXPECT_EQ(Object(tg::kMenuMusicObject).GetComponent<AudioSource>(), music);
  EXPECT_EQ(music->playCount(), 1);
  EXPECT_GT(music->playTime(), before);
}

TEST_F(MenuScreens, ADamagedTruckFileShowsTheTruckAsLastReadAndBuysNothing) {
  // Written before the garage is opened, with enough cash that a refused purchase cannot be put
  // down to the price.
  SaveFileWriter cash = SaveFileWriter::Open("PlayerData.bytes");
  cash.Write("Cash", 100000);
  cash.Commit();
  TapAndLoad("BPlay", content::kGarageScene);
  Tap("ArrowRight");
  Tap("ArrowRight");
  // A copy and not a reference, because the garage overwrites _truck as the player browses.
  const tg::VehicleProperty shown = Garage()._truck;
  EXPECT_EQ(shown._speed, 60);
  // Stepping to truck 1 and back makes the garage read truck 2's file again, now damaged.
  Tap("ArrowLeft");
  Corrupt("Vehicle2.bytes");
  // The log's size at this point limits the search to what is written afterwards.
  const std::size_t logFrom = DeviceLog().Size();
  Tap("ArrowRight");
  EXPECT_TRUE(DeviceLog().Contains("Vehicle2.bytes", logFrom));
  EXPECT_EQ(Garage()._truck._speed, shown._speed);
  EXPECT_EQ(Garage()._truck._price, shown._price);
  // It cannot be bought (nor driven) while its file is damaged; the cash stays.
  EXPECT_FALSE(Object("BPlay").GetComponent<UIButton>()->isEnabled);
  // The handler's fields are filled in by hand, so the confirm step is tried although the buttons
  // would not lead there. It has to refuse on its own: no cash is taken and no journal is left.
  Garage()._handlerValue = 3;
  Garage()._handlerPrice = shown._price;
  Tap("BYesIsEnable");
  EXPECT_EQ(SaveFileReader::Open("PlayerData.bytes").ReadInt("Cash"), 100000);
  EXPECT_FALSE(SaveFile::Exists(tg::kPurchaseJournal));
  // The other trucks browse and buy as before.
  Tap("ArrowRight");
  EXPECT_EQ(Garage()._truck._speed, 70);
  Tap("BBuyTruckGameMoney");
  Tap("BYesIsEnable");
  EXPECT_TRUE(SaveFileReader::Open("Vehicle3.bytes").ReadBool("Unlocked"));
  EXPECT_EQ(SaveFileReader::Open("PlayerData.bytes").ReadInt("SelectedVehicle"), 3);
}

TEST_F(MenuScreens, ADamagedTruckFileNeverReadShowsTheTruckBeforeIt) {
  // Damaged only after the launch, when the start's check of the files is over; otherwise the file
  // could have been repaired before the garage reads it.
  Corrupt("Vehicle1.bytes");
  TapAndLoad("BPlay", content::kGarageScene);
  const std::size_t logFrom = DeviceLog().Size();
  Tap("ArrowRight");
  EXPECT_TRUE(DeviceLog().Contains("Vehicle1.bytes", logFrom));
  // The index moves on although the values do not: the garage stands at truck 1 but shows truck
  // 0's speed of 40.
  EXPECT_EQ(Garage()._indexTruck, 1);
  EXPECT_EQ(Garage()._truck._speed, 40);  // truck 0's, the last values shown
  EXPECT_EQ(SaveFileReader::Open("PlayerData.bytes").ReadInt("SelectedVehicle"), 0);
  Tap("ArrowRight");
  EXPECT_EQ(Garage()._truck._speed, 60);
}

TEST_F(MenuScreens, TheLimitedTweenStopsAtItsStartAndRunsAgainWhenShown) {
  GameObject& glow = Object("PlayGlow");
  auto* tween = glow.GetComponent<TweenScale>();
  auto* limit = glow.GetComponent<tg::TweenOnEnableForSeconds>();
  ASSERT_TRUE(tween && limit);
  EXPECT_TRUE(tween->enabled());
  // The limit lies between the two checks: at 60 frames the tween is still moving, at 190 it has
  // stopped.
  game_->RunFrames(60);
  EXPECT_NE(glow.transform().localScale().x, 1.0f);
  game_->RunFrames(130);
  EXPECT_FALSE(tween->enabled());
  // Compared exactly, because the scale is put back to its start and not left where the tween
  // happened to stop.
  EXPECT_EQ(glow.transform().localScale().x, 1.0f);
  game_->RunFrames(60);
  EXPECT_FALSE(tween->enabled());
  // Hiding and showing the object is what starts the tween again. No frame runs in between, so the
  // timer reads exactly 0.
  glow.SetActive(false);
  glow.SetActive(true);
  EXPECT_TRUE(tween->enabled());
  EXPECT_EQ(limit->timeSinceEnable, 0.0f);
  game_->RunFrames(20);
  EXPECT_NE(glow.transform().localScale().x, 1.0f);
}

TEST_F(MenuScreens, TheSplashLogoPlaysItsSoundFromItsAnimation) {
  // Launching ran the menu's first frame; the logo's animation event comes 0.3 s in.
  auto* sound = Object("SplashLogo").GetComponent<AudioSource>();
  ASSERT_NE(sound, nullptr);
  // Shows that launching did not play the sound, so the one play counted later belongs to the 20
  // frames below.
  EXPECT_EQ(sound->playCount(), 0);
  game_->RunFrames(20);
  EXPECT_EQ(sound->playCount(), 1);
  EXPECT_TRUE(sound->isPlaying());
}

TEST_F(MenuScreens, APurchaseLeftHalfDoneIsFinishedBeforeTheMenuShowsTheCash) {
  // The journal as a purchase killed after its first step leaves it (docs/save-file-format.md).
  SaveFileWriter journal = SaveFileWriter::Open(tg::kPurchaseJournal);
  journal.Write("Truck", 0);
  // A value is stored under its target's prefix, and the entry with the bare prefix lists the
  // names to copy, separated by spaces. Here truck 0 gets Speed 45 and SpeedUpgrade 1, and the
  // player's file gets Cash 250.
  journal.Write("Vehicle:Speed", 45);
  journal.Write("Vehicle:SpeedUpgrade", 1);
  journal.Write("Vehicle:", std::string("Speed SpeedUpgrade"));
  journal.Write("PlayerData:Cash", 250);
  journal.Write("PlayerData:", std::string("Cash"));
  journal.CommitReplace();
  game_.reset();
  app::LaunchOptions options;
  options.dataDir = dir_.path();
  game_ = std::make_unique<app::App>(options);
  EXPECT_EQ(Object("CashLabel").GetComponent<UILabel>()->text, "250");
  // The journal is removed once applied, so a later start does not apply it again.
  EXPECT_FALSE(SaveFile::Exists(tg::kPurchaseJournal));
  EXPECT_EQ(SaveFileReader::Open("Vehicle0.bytes").ReadInt("SpeedUpgrade"), 1);
  EXPECT_EQ(SaveFileReader::Open("Vehicle0.bytes").ReadInt("Speed"), 45);
  // Power is not in the journal and keeps its value: finishing the purchase changes the listed
  // entries only.
  EXPECT_EQ(SaveFileReader::Open("Vehicle0.bytes").ReadInt("Power"), 35);
}

TEST_F(MenuScreens, TheTabSwitcherLogsAnUnknownTab) {
  TapAndLoad("BPlay", content::kGarageScene);
  auto* tabs = eng().FindObjectOfType<tg::TabManager>();
  ASSERT_NE(tabs, nullptr);
  const std::size_t logFrom = DeviceLog().Size();
  // No tab 4 exists, yet the switch goes through: tab 1 is closed, which enables its button again,
  // the failed opening is logged and 4 is recorded as active. Going back to 1 then logs that 4
  // cannot be closed and opens tab 1 all the same.
  tabs->changeTab(4);
  EXPECT_TRUE(DeviceLog().Contains("ERROR. Could not open tab: 4.", logFrom));
  EXPECT_TRUE(Object("Tab1").GetComponent<UIButton>()->isEnabled);
  EXPECT_EQ(tabs->activeTab, 4);
  tabs->changeTab(1);
  EXPECT_TRUE(DeviceLog().Contains("ERROR: Could not close Tab: 4.", logFrom));
  EXPECT_FALSE(Object("Tab1").GetComponent<UIButton>()->isEnabled);
}

// What the spawner applies: nothing for a truck as sold, the upgrades and the paint otherwise.
struct Bought {
  // The purchases as written to the truck's file; the fields after them are what the spawned truck
  // must then show.
  int speedUpgrades, powerUpgrades, brakeUpgrades, color;
  float maxSpeed, acceleration, brakeDeceleration;
  Color paint;
};

class SpawnedTruck : public MenuScreens, public ::testing::WithParamInterface<Bought> {};

TEST_P(SpawnedTruck, DrivesWithWhatWasBought) {
  const Bought& b = GetParam();
  // Has to be committed before the level loads, since the spawner applies the file's values then.
  SaveFileWriter w = SaveFileWriter::Open("Vehicle0.bytes");
  w.Write("SpeedUpgrade", b.speedUpgrades);
  w.Write("PowerUpgrade", b.powerUpgrades);
  w.Write("BrakeUpgrade", b.brakeUpgrades);
  w.Write("SelectedColor", b.color);
  w.Commit();
  ASSERT_TRUE(game_->LoadScene(content::kLevelScene));
  VehicleController* truck = VehicleController::Player();
  ASSERT_NE(truck, nullptr);
  // EXPECT_FLOAT_EQ allows a few units in the last place, needed where the expected value is
  // itself a rounded product such as 88 * 1.1.
  EXPECT_FLOAT_EQ(truck->maxSpeed, b.maxSpeed);
  EXPECT_FLOAT_EQ(truck->acceleration, b.acceleration);
  EXPECT_FLOAT_EQ(truck->brakeDeceleration, b.brakeDeceleration);
  // Exactly the template's values for a rating with nothing bought.
  if (b.speedUpgrades == 0) {
    EXPECT_EQ(truck->maxSpeed, b.maxSpeed);
  }
  if (b.powerUpgrades == 0) {
    EXPECT_EQ(truck->acceleration, b.acceleration);
  }
  if (b.brakeUpgrades == 0) {
    EXPECT_EQ(truck->brakeDeceleration, b.brakeDeceleration);
  }
  Transform* body = truck->transform().Find("Chassis/Body");
  ASSERT_NE(body, nullptr);
  auto* renderer = body->gameObject().GetComponent<MeshRenderer>();
  ASSERT_TRUE(renderer && renderer->material);
  // One step of a colour channel is 1/255, about 0.0039, so a tolerance of 0.0001 still tells
  // neighbouring shades apart.
  EXPECT_NEAR(renderer->material->color.r, b.paint.r, 1e-4);
  EXPECT_NEAR(renderer->material->color.g, b.paint.g, 1e-4);
  EXPECT_NEAR(renderer->material->color.b, b.paint.b, 1e-4);
}

// Five speed upgrades give 10 % (88 to 96.8), two power upgrades 10 % (2.4 to 2.64) and four brake
// upgrades 20 % (7.0 to 8.4). In each row the ratings without upgrades must stay at the template's
// values, which shows that one upgrade does not leak into another.
INSTANTIATE_TEST_SUITE_P(
    Upgrades, SpawnedTruck,
    ::testing::Values(Bought{0, 0, 0, 0, 88.0f, 2.4f, 7.0f, {1, 1, 1, 1}},
                      Bought{5, 0, 0, 2, 88.0f * 1.1f, 2.4f, 7.0f, {42 / 255.f, 122 / 255.f, 189 / 255.f, 1}},
                      Bought{0, 2, 4, 7, 88.0f, 2.4f * 1.1f, 7.0f * 1.2f, {50 / 255.f, 50 / 255.f, 50 / 255.f, 1}}));

}  // namespace
