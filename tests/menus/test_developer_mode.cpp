// The developer prompt in a launched game: the build's password, exact to the letter case, the
// prompt's look, the refusal once too many wrong entries were made, and "cleardata" leaving no
// save file behind in the data directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "BuildSettings.h"
#include "app/App.h"
#include "engine/Input.h"
#include "engine/persist/Preferences.h"
#include "engine/persist/SaveFile.h"
#include "engine/persist/TempDirectory.h"
#include "engine/ui/UIInput.h"
#include "game/GameVariables.h"
#include "menus/DebugActivator.h"
#include "menus/PlayerFiles.h"
#include "sdk/native/NativePlugin.h"

namespace {

using namespace engine;

// Launches the whole app on a temporary data directory and drives the developer prompt as a player
// would: taps on the hidden area with a frame after each, then text handed to the open keyboard
// and one more frame for the game to react. Results are read from the activator's counter, the
// native toasts, the preferences and the files on disk. OpenPrompt has to succeed before Type,
// which asserts that there is a keyboard to finish. The game's static variables outlive an app, so
// they are reset whenever one is destroyed.
class DeveloperMode : public ::testing::Test {
 protected:
  DeveloperMode() {
    app::LaunchOptions options;
    options.dataDir = dir_.path();
    game_ = std::make_unique<app::App>(options);
  }
  ~DeveloperMode() override {
    // The app goes before the statics are reset, so nothing its teardown does to them can reach
    // the next test.
    game_.reset();
    tg::GameVariables::ResetStatics();
  }

  Engine& eng() { return game_->engine(); }
  tg::DebugActivator& Activator() {
    auto* d = eng().FindObjectOfType<tg::DebugActivator>();
    if (!d) throw std::runtime_error("no developer tap area");
    return *d;
  }
  /// Taps the hidden area until the prompt would open; the keyboard open afterwards, if any.
  TouchScreenKeyboard* OpenPrompt() {
    for (int i = 0; i < Activator().TapsToPrompt; ++i) {
      UIInput::Of(eng())->Tap(Activator().gameObject());
      game_->Frame();
    }
    TouchScreenKeyboard* k = eng().input().keyboard();
    // A keyboard object may still be there after it was closed, so only an active one counts as an
    // open prompt.
    return k && k->active ? k : nullptr;
  }
  void Type(const std::string& text) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(eng().input().FinishKeyboard(text));
    game_->Frame();
  }
  bool Toasted(const std::string& text) {
    auto toasts = sdk::NativeRuntime::toasts();
    // Matches part of a toast, so the short "test mode" also finds the full sentence about Admob,
    // which keeps the negative checks broad.
    return std::any_of(toasts.begin(), toasts.end(), [&](const std::string& t) { return t.find(text) != std::string::npos; });
  }

  // Declared before game_ and so destroyed after it: the directory outlives the app that uses it.
  persist::TempDirectory dir_{"truckgame-developer"};
  std::unique_ptr<app::App> game_;
};

TEST_F(DeveloperMode, ThePromptAsksPlainlyForOneLine) {
  TouchScreenKeyboard* k = OpenPrompt();
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->text, "");
  EXPECT_EQ(k->options.type, TouchScreenKeyboard::Type::Default);
  EXPECT_FALSE(k->options.autocorrection);
  EXPECT_FALSE(k->options.multiline);
  EXPECT_FALSE(k->options.secure);
  EXPECT_TRUE(k->options.alert);
  EXPECT_EQ(k->options.placeholder, "Enter developer mode password..");
}

TEST_F(DeveloperMode, TheBuildPasswordSwitchesOnTestModeAndOtherCasesCountAsWrong) {
  std::string shouted = tg::build::kDeveloperPassword;
  // The parameter is unsigned char because toupper is undefined for negative char values.
  std::transform(shouted.begin(), shouted.end(), shouted.begin(), [](unsigned char c) { return std::toupper(c); });
  ASSERT_NE(shouted, tg::build::kDeveloperPassword) << "the password needs a letter for this test";
  ASSERT_NE(OpenPrompt(), nullptr);
  Type(shouted);
  EXPECT_EQ(Activator().PasswordAttempts, 1);
  EXPECT_FALSE(Toasted("test mode"));
  ASSERT_NE(OpenPrompt(), nullptr);
  // One trailing space is enough to be wrong: the entry is not trimmed, and the count goes from 1
  // to 2.
  Type(std::string(tg::build::kDeveloperPassword) + " ");
  EXPECT_EQ(Activator().PasswordAttempts, 2);
  // Once the advert manager has initialised, the password also makes the next starts testers.
  game_->RunFrames(120);
  ASSERT_NE(OpenPrompt(), nullptr);
  Type(tg::build::kDeveloperPassword);
  // The right password is not counted, so the two wrong entries still stand.
  EXPECT_EQ(Activator().PasswordAttempts, 2);
  EXPECT_TRUE(Toasted("Admob test mode enabled, restart the app!"));
  EXPECT_EQ(Activator().Keyboard, nullptr);
  EXPECT_EQ(Preferences::GetInt("admob_tester"), 1);
}

TEST_F(DeveloperMode, AfterTheFourthWrongEntryEvenThePasswordGetsNoPrompt) {
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(OpenPrompt(), nullptr) << "entry " << i + 1;
    Type("nope");
  }
  EXPECT_EQ(OpenPrompt(), nullptr);
  EXPECT_TRUE(Activator().popupIncorrect->activeSelf());
  // A keyboard finished now (none is open) changes nothing.
  EXPECT_FALSE(eng().input().FinishKeyboard(tg::build::kDeveloperPassword));
  game_->Frame();
  EXPECT_FALSE(Toasted("test mode"));
}

TEST_F(DeveloperMode, ClearDataLeavesNoSaveFileAndTheNextStartIsAFirstRun) {
  tg::PlayerFiles::CreditCash(4321);  // keeps a last good copy too
  ASSERT_TRUE(std::filesystem::exists(dir_.path() / "PlayerData.bytes.bak"));
  ASSERT_NE(OpenPrompt(), nullptr);
  Type("cleardata");
  EXPECT_TRUE(Toasted("Saved data cleared"));
  // The .bak copy is on the list because a start could otherwise restore the old data from it.
  for (const char* file : {"PlayerData.bytes", "PlayerData.bytes.bak", "Settings.bytes", "GameData.bytes",
                           "Vehicle0.bytes", "Vehicle4.bytes"})
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / file)) << file;
  EXPECT_FALSE(Preferences::HasKey("Version"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "prefs.bin"));

  // The order matters: the old app has to be gone before the statics are reset, and the
  // preferences are read from disk again so that the new start sees what was stored and not what
  // memory still held.
  game_.reset();
  tg::GameVariables::ResetStatics();
  Preferences::Reload();
  app::LaunchOptions options;
  options.dataDir = dir_.path();
  game_ = std::make_unique<app::App>(options);
  EXPECT_EQ(SaveFileReader::Open("PlayerData.bytes").ReadInt("Cash"), 0);
  EXPECT_EQ(Preferences::GetInt("Version"), 1);
}

}  // namespace
