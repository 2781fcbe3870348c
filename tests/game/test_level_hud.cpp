// The level's registry, trailer spawner and HUD as the driver cannot see them: the audio listener
// and the transition sound around the pause menu, the instant pause, the steering mode the saved
// settings apply, a second registry object, and where a trailer is placed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/Application.h"
#include "engine/Audio.h"
#include "engine/Time.h"
#include "engine/persist/SaveFile.h"
#include "engine/vehicle/VehicleController.h"
#include "game/GameVariables.h"
#include "game/JobsManager.h"
#include "game/TrailerManager.h"
#include "game/UIManager.h"
#include "support/LevelFixture.h"

namespace tg {
namespace {

// Fixture for tests that drive the HUD directly. `hud` is a plain pointer taken from the registry
// once a level is loaded; Click and Transition go through it, so a test must run Start, or assign
// `hud` itself, before using either.
class HudTest : public testing_support::LevelFixture {
 protected:
  /// Settings.bytes as the menu writes it: volume, graphics level, steering mode, music on.
  static void WriteSettings(float volume, int mode, bool music) {
    // The values have no names, so their order is the format: the mode, written third, is what a
    // later test reads back with ReadUnnamed(3). Swapping two writes would change what the level
    // reads.
    SaveFileWriter w = SaveFileWriter::Open("Settings.bytes");
    w.WriteUnnamed(volume);
    w.WriteUnnamed(1);
    w.WriteUnnamed(mode);
    w.WriteUnnamed(music);
    w.CommitReplace();
  }
  // The settings go in between Launch and LoadLevel so that the level finds them while it sets
  // itself up. A failed ASSERT here leaves this helper but not the calling test.
  void Start(float volume, int mode, bool music) {
    Launch();
    WriteSettings(volume, mode, music);
    LoadLevel(1.5);
    hud = GameVariables::uiManager.get();
    ASSERT_NE(hud, nullptr);
  }
  void Click(const std::string& button) {
    GameObject* go = Object(button);
    ASSERT_NE(go, nullptr) << button;
    hud->OnClickPause(go);
  }
  // Null when the HUD object has no AudioSource, which is why the test asserts on it before
  // reading its state.
  AudioSource* Transition() { return hud->gameObject().GetComponent<AudioSource>(); }
  UIManager* hud = nullptr;
};

TEST_F(HudTest, MusicOnPausesTheListenerWhilePausedAndTheTransitionStillSounds) {
  Start(0.7f, 0, true);
  EXPECT_FALSE(AudioListener::pause());
  EXPECT_FLOAT_EQ(AudioListener::volume(), 0.7f);
  Click("BPause");
  EXPECT_TRUE(AudioListener::pause());
  EXPECT_EQ(Time::timeScale(), 0);
  ASSERT_NE(Transition(), nullptr);
  EXPECT_TRUE(Transition()->isPlaying());
  // The pause click also pauses the listener, which would silence the transition sound at the
  // moment it starts if its source did not ignore that pause.
  EXPECT_TRUE(Transition()->ignoreListenerPause);
  Click("BContinue");
  EXPECT_FALSE(AudioListener::pause());
  EXPECT_EQ(Time::timeScale(), 1);
}

TEST_F(HudTest, MusicOffKeepsTheListenerPausedThroughout) {
  Start(0.7f, 0, false);
  EXPECT_TRUE(AudioListener::pause());
  Click("BPause");
  EXPECT_TRUE(AudioListener::pause());
  // Continue must bring back what the music setting asks for, not simply lift the pause: with
  // music off the listener was paused before the menu opened and has to stay so.
  Click("BContinue");
  EXPECT_TRUE(AudioListener::pause());
}

TEST_F(HudTest, TheSliderSetsTheVolumeAboveZero) {
  Start(0.7f, 0, true);
  hud->_sliderMusic->SetValue(0.3f, true);
  EXPECT_FLOAT_EQ(AudioListener::volume(), 0.3f);
  EXPECT_TRUE(hud->_toogleMusic->value);
  // Zero is the boundary: 0.3 leaves the music toggle on, while 0 switches it off.
  hud->_sliderMusic->SetValue(0, true);
  EXPECT_FALSE(hud->_toogleMusic->value);
}

TEST_F(HudTest, SavedSteeringModesDriveTheTouchControls) {
  struct Case {
    int mode;
    bool wheel;
    bool tilt;
    const char* label;
  };
  // The two flags cover three modes: 0 sets the wheel flag, 2 the accelerometer flag, and 1, the
  // buttons, is the state with both flags false.
  const Case cases[] = {{0, true, false, "STEERING"}, {1, false, false, "BUTTONS"}, {2, false, true, "TILT"}};
  Start(1, 0, true);
  for (const Case& c : cases) {
    hud->_controllerValue = c.mode;
    // Saving has two effects, checked separately below: the flags in VehicleSettings change, and
    // the mode lands in the file.
    hud->SaveEvent();
    EXPECT_EQ(VehicleSettings::useSteeringWheel, c.wheel) << c.mode;
    EXPECT_EQ(VehicleSettings::useAccelerometer, c.tilt) << c.mode;
    EXPECT_EQ(SaveFileReader::Open("Settings.bytes").ReadUnnamed(3), SaveValue{c.mode});
    // Reading the file back before refreshing the page makes the label show the stored mode, so a
    // mode lost on the way to disk would show up here as the wrong text.
    hud->LoadSettings();
    hud->ChangeSettingsValues();
    EXPECT_EQ(hud->_txtController->text, c.label);
  }
  // An edit that is not saved does not reach the controls.
  hud->_controllerValue = 1;
  // The loop ended by saving mode 2, so tilt must still be on. Had the unsaved 1 been applied,
  // both flags would be false; it is the accelerometer check that tells the two apart.
  EXPECT_FALSE(VehicleSettings::useSteeringWheel);
  EXPECT_TRUE(VehicleSettings::useAccelerometer);
}

TEST_F(HudTest, TheAppGoingToTheBackgroundPausesAtOnceUnlessAnAdvertShows) {
  Start(1, 0, true);
  hud->adsShowed = true;
  // With an advert up, the same call that pauses further down must leave the clock running and the
  // pause screen hidden.
  hud->OnApplicationPause(true);
  EXPECT_EQ(Time::timeScale(), 1);
  EXPECT_FALSE(hud->_widgetPauseScreen->gameObject().activeSelf());

  hud->adsShowed = false;
  hud->OnApplicationPause(true);
  // No frame runs between the call and these checks, so the screen has to be at its final place, y
  // 64, and the backdrop at its final alpha, 0.85, with no animation left to carry them there.
  EXPECT_EQ(Time::timeScale(), 0);
  EXPECT_TRUE(AudioListener::pause());
  EXPECT_TRUE(hud->_widgetPauseScreen->gameObject().activeSelf());
  EXPECT_FLOAT_EQ(hud->_widgetPauseScreen->localPosition().y, 64);
  EXPECT_TRUE(hud->_widgetBG->gameObject().activeSelf());
  EXPECT_FLOAT_EQ(hud->_widgetBG->alpha, 0.85f);
  EXPECT_FLOAT_EQ(hud->fader->alpha, 0);
}

TEST_F(HudTest, TheFadeFromBlackTakesFadeTimeOfGameTime) {
  Launch();
  // Start is not used because it loads with 1.5; the fade must still be at its beginning when the
  // half second below is counted.
  LoadLevel();
  hud = GameVariables::uiManager.get();
  UISprite* fader = hud->fader.get();
  ASSERT_NE(fader, nullptr);
  // The numbers below rest on a fade of one second: half a second of it leaves an alpha near 0.5.
  ASSERT_FLOAT_EQ(hud->fadeTime, 1);
  RunSeconds(0.5);
  EXPECT_TRUE(fader->gameObject().activeSelf());
  EXPECT_NEAR(fader->color.a, 0.5f, 0.04f);
  Time::SetTimeScale(0);
  Frames(1);  // the colour shows the progress of the frame before
  const float stopped = fader->color.a;
  RunSeconds(1);
  EXPECT_FLOAT_EQ(fader->color.a, stopped);
  Time::SetTimeScale(1);
  // Game time now adds up to 0.5 + 0.6 = 1.1 s, just past the fade. The second spent at time scale
  // 0 does not count. Once done, the fader's object is switched off as well as transparent.
  RunSeconds(0.6);
  EXPECT_FALSE(fader->gameObject().activeSelf());
  EXPECT_EQ(fader->color.a, 0);
}

TEST_F(HudTest, ASecondRegistryKeepsTheFirstInstanceButRefreshesTheManagers) {
  Start(1, 0, true);
  GameVariables* first = GameVariables::instance.get();
  ASSERT_NE(first, nullptr);
  // Emptied on purpose: if the old references stayed in place, the test could not tell whether the
  // second registry had looked the managers up again.
  GameVariables::uiManager.reset();
  GameVariables::jobsManager.reset();
  // Adding the component has to be enough, as no frame runs before the checks.
  eng().CreateGameObject("SecondRegistry")->AddComponent<GameVariables>();
  EXPECT_EQ(GameVariables::instance.get(), first);
  EXPECT_EQ(GameVariables::uiManager.get(), hud);
  EXPECT_EQ(GameVariables::jobsManager.get(), On<JobsManager>("GameManager"));
}

TEST_F(HudTest, ATrailerStandsAtItsPointsStoredTransformPlusItsTypesOffset) {
  struct Case {
    int type;
    int point;
  };
  // The type is an index from 0 into `trailers`, while points count from 1 and are stored under
  // their number less one: point 11 is read from the entry "10".
  for (const Case c : {Case{4, 1}, Case{0, 11}, Case{8, 6}}) {
    // A fresh level for each case, because the spawner is gone after it has placed one trailer.
    LaunchLevel();
    TrailerManager* spawner = On<TrailerManager>("GameManager");
    ASSERT_NE(spawner, nullptr);
    // The offset is expected as a plain sum on the world axes. It is not turned by the stored
    // rotation, so x moves by 1.5 and z by -2 whatever the trailer's heading.
    const Vector3 offset{1.5f, 0, -2};
    spawner->trailers[static_cast<std::size_t>(c.type)]._position = offset;
    const TransformData stored = SaveFileReader::Open("TrailerSpawnPos.bytes?savelocation=resources")
                                     .ReadTransform(std::to_string(c.point - 1));
    spawner->Spawn(c.type, c.point);
    GameObject* trailer = Object("Trailer");
    ASSERT_NE(trailer, nullptr) << c.type << " at " << c.point;
    const Vector3 p = trailer->transform().position();
    EXPECT_NEAR(p.x, stored.position.x + offset.x, 1e-3);
    EXPECT_NEAR(p.y, stored.position.y + offset.y, 1e-3);
    EXPECT_NEAR(p.z, stored.position.z + offset.z, 1e-3);
    EXPECT_NEAR(Heading(trailer->transform().rotation()), Heading(stored.rotation), 1e-3);
    Frames(1);
    EXPECT_EQ(On<TrailerManager>("GameManager"), nullptr) << "one trailer per level";
  }
}

TEST_F(HudTest, MissingSettingsReadAsTheFirstRunOnesAndBackStillClosesThePage) {
  for (const char* damage : {"missing", "damaged"}) {
    SCOPED_TRACE(damage);
    Launch();
    WriteSettings(0.3f, 2, true);
    // The second write lets the first become the .bak copy. Both files are then removed, so
    // neither can supply the 0.3 volume or mode 2 in place of the first-run values.
    WriteSettings(0.3f, 2, true);
    for (const char* f : {"Settings.bytes", "Settings.bytes.bak"}) std::filesystem::remove(Application::persistentDataPath() / f);
    if (std::string(damage) == "damaged") {
      SaveFileWriter w = SaveFileWriter::Open("Settings.bytes");
      // A well-formed file whose first value is text where the volume, a number, is expected.
      w.WriteUnnamed(std::string("loud"));
      w.CommitReplace();
    }
    LoadLevel(1.5);
    hud = GameVariables::uiManager.get();
    ASSERT_NE(hud, nullptr);
    // First-run values are mode 0 and volume 1; both differ from what was written above, so a
    // surviving copy would be noticed.
    EXPECT_EQ(hud->_controllerValue, 0);
    EXPECT_FLOAT_EQ(AudioListener::volume(), 1.0f);
    Click("BPause");
    Click("BSettings");
    Frames(30);
    // The file goes away while the settings page is open, so Back finds nothing to reload. It must
    // still close the page and drop the mode just changed by ButtonController. Removing a file
    // that is already absent is no error.
    std::filesystem::remove(Application::persistentDataPath() / "Settings.bytes");
    Click("ButtonController");
    Click("BSettingsBack");
    Frames(30);
    EXPECT_EQ(Object("Settings"), nullptr) << "the page is closed";
    EXPECT_NE(Object("Pause"), nullptr);
    EXPECT_EQ(hud->_controllerValue, 0) << "the edit is discarded";
  }
}

}  // namespace
}  // namespace tg
