// Normalisation of names and values to the service's limits, UTF-8-safe cuts, reserved names.
#include <gtest/gtest.h>

#include "ServicesFixture.h"
#include "services/FirebaseAnalyticsManager.h"
#include "services/FirebaseManager.h"

namespace {

using tg::FirebaseAnalyticsManager;
using tg::FormatType;

// The first tests call the string functions directly, with no app running; the rest launch the
// app, log through the manager and read back what reached the sink. The table expects lower case,
// underscores for spaces, dots and brackets, and a byte limit that depends on the kind of text: 40
// for event and parameter names, 100 for parameter values, 24 for user property names and 36 for
// user property values. Launched tests run three frames first, because earlier calls are queued
// rather than sent.
struct FormatCase {
  std::string input;
  FormatType type;
  std::string expected;
};

class FixFormattingTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FixFormattingTest, Normalises) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FirebaseAnalyticsManager::FixFormatting(c.input, c.type), c.expected);
}

// Five over the 40-byte limit for names. The cut text must end in "klmn", so a cut that is off by
// one shows up in the comparison.
const std::string k45 = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrs";  // 45 characters

// The type cast from 9 expects the same 24-byte cut as a user property name. In the emoji row, 34
// + 4 is 38 bytes, over 36, so the whole character goes and 34 remain. The byte 0xFF becomes EF BF
// BD, the UTF-8 form of the replacement character U+FFFD. The literals around "b" are split
// because b is a hex digit and would otherwise be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Table, FixFormattingTest,
    ::testing::Values(
        FormatCase{"", FormatType::EventName, ""},
        FormatCase{"App Store", FormatType::EventName, "app_store"},
        FormatCase{"Store Name", FormatType::EventParameterName, "store_name"},
        FormatCase{"Google Play", FormatType::EventParameterValue, "google_play"},
        FormatCase{"com.truck.game(main)", FormatType::EventParameterName, "com_truck_game_main_"},
        FormatCase{"GooglePlay", FormatType::UserPropertyValue, "googleplay"},
        FormatCase{k45, FormatType::EventName, k45.substr(0, 40)},
        FormatCase{k45, FormatType::EventParameterName, k45.substr(0, 40)},
        FormatCase{std::string(120, 'v'), FormatType::EventParameterValue, std::string(100, 'v')},
        FormatCase{std::string(30, 'n'), FormatType::UserPropertyName, std::string(24, 'n')},
        FormatCase{std::string(40, 'u'), FormatType::UserPropertyValue, std::string(36, 'u')},
        FormatCase{std::string(30, 'x'), static_cast<FormatType>(9), std::string(24, 'x')},
        // Lower case without a locale, beyond ASCII too.
        FormatCase{"ÄÖÜ Straße", FormatType::EventName, "äöü_straße"},
        FormatCase{"ПРИВЕТ", FormatType::EventName, "привет"},
        // A cut that would land inside a two-byte character ends before it: 23 'a' + "é" is 25
        // bytes, so the user-property name keeps 23 bytes.
        FormatCase{std::string(23, 'a') + "é", FormatType::UserPropertyName, std::string(23, 'a')},
        FormatCase{std::string(22, 'a') + "é", FormatType::UserPropertyName, std::string(22, 'a') + "é"},
        // A four-byte character at the edge of 36.
        FormatCase{std::string(34, 'b') + "😀", FormatType::UserPropertyValue, std::string(34, 'b')},
        // Invalid bytes never reach the sink as such.
        FormatCase{std::string("a\xff") + "b", FormatType::EventName, "a\xEF\xBF\xBD" "b"}));

TEST(CutUtf8Test, NeverEndsInsideACharacter) {
  const std::string text = "añ€😀z";  // 1 + 2 + 3 + 4 + 1 bytes
  // Running totals of the character sizes, which are the only lengths a cut may have. A max of 5
  // falls inside the three-byte euro sign, so the cut must go back to 3; a max of 9 falls inside
  // the emoji and goes back to 6.
  const std::size_t ends[] = {0, 1, 3, 6, 10, 11};
  for (std::size_t max = 0; max <= text.size(); ++max) {
    std::string cut = FirebaseAnalyticsManager::CutUtf8(text, max);
    EXPECT_LE(cut.size(), max);
    EXPECT_NE(std::find(std::begin(ends), std::end(ends), cut.size()), std::end(ends)) << "max " << max;
    // Together with the length checks, this makes the result an untouched prefix of the text, with
    // nothing replaced or added at the cut.
    EXPECT_EQ(cut, text.substr(0, cut.size()));
  }
}

class ReservedNamesTest : public servicestest::ServicesFixture {};

TEST_F(ReservedNamesTest, CheckedOnlyInDebugMode) {
  Launch();
  Frames(3);  // ready and drained
  // From here a call goes straight to the sink, so the records can be checked right after it
  // without running another frame.
  ASSERT_TRUE(tg::FirebaseManager::CanSendNow());
  tg::FirebaseManager::instance->debugMode = true;
  FirebaseAnalyticsManager::LogEvent("error", "what", "x");
  FirebaseAnalyticsManager::SetUserProperty("first_open", "yes");
  EXPECT_TRUE(Records("\"name\":\"error\"").empty());
  EXPECT_TRUE(Records("first_open").empty());
  EXPECT_TRUE(engine::DeviceLog().Contains("error is reserved for internal use and cannot be used as an event name!"));
  EXPECT_TRUE(engine::DeviceLog().Contains("first_open is reserved for internal use"));

  tg::FirebaseManager::instance->debugMode = false;
  FirebaseAnalyticsManager::LogEvent("error", "what", "x");
  // Exactly one record also shows that the call refused in debug mode was dropped, not held back
  // and sent later.
  EXPECT_EQ(Records("{\"kind\":\"event\",\"name\":\"error\",\"params\":{\"what\":\"x\"}}").size(), 1u);
}

TEST_F(ReservedNamesTest, EmptyNamesOrValuesSendNothingAndTheObsoleteFormSaysSo) {
  Launch();
  Frames(3);
  // Start-up has already written records of its own, so the test compares with this count instead
  // of with zero.
  std::size_t before = Sink().records().size();
  FirebaseAnalyticsManager::LogEvent("", "label", "value");
  FirebaseAnalyticsManager::LogEvent("cat", "", 3);
  FirebaseAnalyticsManager::LogEvent("cat", "label", "");
  FirebaseAnalyticsManager::SetUserProperty("prop", "");
  // The form without a label sends nothing and leaves only the log line checked below.
  FirebaseAnalyticsManager::LogEvent("cat", std::string("value"));
  EXPECT_EQ(Sink().records().size(), before);
  EXPECT_TRUE(engine::DeviceLog().Contains("Obsolete! Firebase event logging requires an event category"));
}

TEST_F(ReservedNamesTest, NumbersAreSentAsTheyAre) {
  Launch();
  Frames(3);
  FirebaseAnalyticsManager::LogEvent("Banner Ad Load Failed", "error", 3);
  FirebaseAnalyticsManager::LogEvent("admob_ttl", "init_partial", 1.5f);
  // 2 to the power 40 is 1099511627776, too big for 32 bits, so a narrowing on the way to the sink
  // would show. The 64-bit 1 is needed because shifting a plain int that far is undefined.
  FirebaseAnalyticsManager::LogEvent("big", "n", std::int64_t{1} << 40);
  // The name is normalised like any other, but the number appears without quotes, as a JSON number
  // and not as text.
  EXPECT_EQ(Records("{\"kind\":\"event\",\"name\":\"banner_ad_load_failed\",\"params\":{\"error\":3}}").size(), 1u);
  EXPECT_EQ(Records("\"params\":{\"init_partial\":1.5}").size(), 1u);
  EXPECT_EQ(Records("\"params\":{\"n\":1099511627776}").size(), 1u);
}

}  // namespace
