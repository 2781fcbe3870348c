// The preference accessors and their store rules.
#include <gtest/gtest.h>

#include "engine/Application.h"
#include "engine/persist/Preferences.h"
#include "engine/persist/TempDirectory.h"
#include "menus/Saver.h"

namespace {

using namespace engine;
using tg::DateTime;
using tg::Saver;

class SaverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is new for every test, so after the reload a key that the test has not set is
    // missing and its default shows.
    Application::SetPersistentDataPath(dir_.path());
    Preferences::Reload();
  }
  persist::TempDirectory dir_{"truckgame-saver"};
};

TEST_F(SaverTest, BooleansReadTrueOnlyForOne) {
  struct Case {
    int stored;
    bool expected;
  };
  // Exactly 1 reads as true. The values 2 and -1 guard against a plain test for non-zero.
  for (Case c : {Case{1, true}, Case{0, false}, Case{2, false}, Case{-1, false}}) {
    Preferences::SetInt("privacyaccepted", c.stored);
    EXPECT_EQ(Saver::PrivacyAccepted(), c.expected) << c.stored;
  }
  Saver::SetRated(true);
  EXPECT_EQ(Preferences::GetInt("rated"), 1);
  Saver::SetRated(false);
  EXPECT_EQ(Preferences::GetInt("rated"), 0);
}

TEST_F(SaverTest, CountersFollowTheirOwnRules) {
  Preferences::SetInt("timesPlayed", 5);
  // The setter adds to the stored count instead of replacing it: 5 and 3 give 8.
  Saver::SetTimesPlayed(3);
  EXPECT_EQ(Saver::TimesPlayed(), 8);

  // Money does not go below zero, neither when set (-50 becomes 0) nor when changed (5 - 10
  // becomes 0).
  Saver::SetTotalMoney(-50);
  EXPECT_EQ(Preferences::GetInt("totalMoney"), 0);
  Saver::SetTotalMoney(5);
  Saver::increaseTotalMoney(-10);
  EXPECT_EQ(Saver::TotalMoney(), 0);
  Saver::increaseTotalMoney(40);
  EXPECT_EQ(Saver::TotalMoney(), 40);
}

TEST_F(SaverTest, PerCarKeysAreNamedAfterTheCarId) {
  Saver::CarMaxSpeedLevelSet(3, 4);
  // Here the part number comes first and the car second, so (2, 3) is wheel 2 of car 3.
  // CarCurWheelNoSet below takes the car first.
  Saver::CarWheelAvailableSet(2, 3, true);
  Saver::CarVinylAvailableSet(1, 7, true);
  Saver::CarCurWheelNoSet(3, 5);
  Saver::CarAvailableSet(9, true);
  EXPECT_EQ(Preferences::GetInt("car3SpeedLevel"), 4);
  EXPECT_EQ(Preferences::GetInt("car3_wheel2"), 1);
  EXPECT_EQ(Preferences::GetInt("car7_vinyl1"), 1);
  EXPECT_EQ(Preferences::GetInt("car3CurWheel"), 5);
  EXPECT_EQ(Preferences::GetInt("carAvailable9"), 1);
  EXPECT_TRUE(Saver::CarWheelAvailableGet(2, 3));
  // With the arguments swapped this asks for wheel 3 of car 2, which was not set.
  EXPECT_FALSE(Saver::CarWheelAvailableGet(3, 3));
}

TEST_F(SaverTest, ColourPositionsDefaultPerPart) {
  // Glass starts at the positive end in x, body and wheel at the negative one, so the default must
  // be chosen per part.
  EXPECT_EQ(Saver::CarCustomColorGlassGet(7), Vector3(244, -48, 0));
  EXPECT_EQ(Saver::CarCustomColorBodyGet(7), Vector3(-244, -48, 0));
  EXPECT_EQ(Saver::CarCustomColorWheelGet(7), Vector3(-244, -48, 0));
  Saver::CarCustomColorBodySet(7, {12.5f, -3});
  EXPECT_EQ(Preferences::GetFloat("7thumbxbody"), 12.5f);
  EXPECT_EQ(Saver::CarCustomColorBodyGet(7), Vector3(12.5f, -3, 0));
  // The body's new position leaves the glass at its default, since the parts are stored under
  // separate keys.
  EXPECT_EQ(Saver::CarCustomColorGlassGet(7), Vector3(244, -48, 0));
}

TEST_F(SaverTest, DatesDefaultAndParseTheStoredBinaryForm) {
  // Ticks are 100 nanoseconds counted from the start of year 1.
  EXPECT_EQ(DateTime::FromCivil(1970, 1, 1).ticks, 621355968000000000LL);  // the Unix epoch
  DateTime nineties = DateTime::FromCivil(1990, 1, 1);
  EXPECT_EQ(Saver::FirstPlayedDateGet(), nineties);
  // With neither date stored, the next daily date is the default first date plus half an hour.
  EXPECT_EQ(Saver::NextDailyDateGet(), DateTime::FromCivil(1990, 1, 1, 0, 30));

  // 2024-03-05 10:20 UTC, kind 1 in the top two bits.
  DateTime stored = DateTime::FromCivil(2024, 3, 5, 10, 20, 1);
  // The key is spelled this way in the store; a corrected spelling would not find the saved date.
  Preferences::SetString("firtPlayedDate", std::to_string(stored.ToBinary()));
  EXPECT_EQ(Saver::FirstPlayedDateGet(), stored);
  // Still derived, as no next date is stored: 10:20 gives 10:50. Once one is stored, as below, it
  // wins over the derived one.
  EXPECT_EQ(Saver::NextDailyDateGet(), stored.AddHours(0.5));
  Preferences::SetString("nextDailyDate", std::to_string(DateTime::FromCivil(2025, 1, 1, 0, 0, 2).ToBinary()));
  EXPECT_EQ(Saver::NextDailyDateGet(), DateTime::FromCivil(2025, 1, 1, 0, 0, 2));
  EXPECT_EQ(static_cast<std::uint64_t>(stored.ToBinary()) >> 62, 1u);
}

}  // namespace
