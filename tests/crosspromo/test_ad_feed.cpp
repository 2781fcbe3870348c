// The feed's wire format: which downloads are refused and with which texts, how entries become
// adverts, and the package-name, picture-suffix and https rules.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crosspromo/AdFeed.h"

namespace tg {
namespace {

// Checks how a downloaded feed body turns into slots and adverts, or into a refusal with one text
// for the crash report and one for the device. A body goes through ParseFeedBody, which yields
// entries or an error, and then BuildFeed, which groups the entries by slot with the help of a
// FeedContext; Refusal and Built wrap these two steps for the failing and the succeeding cases.
// The string rules behind them (slot ids, package names, picture suffixes, https) are also tested
// alone, as tables. At the end ParseFeedBody is held against ParseFeedBodyWithDocument, which must
// agree with it on each listed body.
FeedContext GooglePlay() { return {FeedStore::GooglePlay, "com.zelvo.trucks", {}}; }

/// Parses and builds as a download does; the first refusal, if any.
std::optional<FeedError> Refusal(std::string_view body, const FeedContext& context = GooglePlay()) {
  ParsedFeed parsed = ParseFeedBody(body);
  // A parse refusal ends the run here, so BuildFeed sees only the entries of a body that parsed,
  // and the first error is the one reported.
  if (parsed.error) return parsed.error;
  return BuildFeed(parsed.entries, context).error;
}

// Counterpart of Refusal for bodies that must be accepted. It returns a value, so it can use only
// EXPECT, not ASSERT: after a refusal it records the failure and still returns a feed. Tests that
// index the result should check its sizes first. `lines`, when given, collects the messages about
// incomplete entries.
AdJsonFileData Built(std::string_view body, const FeedContext& context = GooglePlay(),
                     std::vector<std::string>* lines = nullptr) {
  ParsedFeed parsed = ParseFeedBody(body);
  // The streamed part is evaluated only when the expectation fails, so the empty optional is not
  // dereferenced on success.
  EXPECT_FALSE(parsed.error) << parsed.error->crashReport;
  BuiltFeed built = BuildFeed(parsed.entries, context, lines);
  EXPECT_FALSE(built.error) << built.error->crashReport;
  return built.feed;
}

// A complete, active entry whose slot id also names its package and its picture: "1a" gives
// com.x.1a and 1a.png. `extra` lands inside the object after imgurl, so it has to bring its own
// leading comma. A key repeated there overrides the earlier one, since the last of a repeated key
// counts. Doubled braces are fmt's escape for single ones.
std::string Entry(std::string_view slotId, std::string_view extra = "") {
  return fmt::format(R"({{"slotid":"{}","updatetime":5,"active":true,"adurl":"market://details?id=com.x.{}",)"
                     R"("imgurl":"https://h/uploads/adverts/{}.png"{}}})",
                     slotId, slotId, slotId, extra);
}

// One refused body with the two texts it must give. The texts are checked separately because they
// differ in more than the "IAS" prefix: the device text joins the detail straight after
// "invalid!", without the dash.
struct RefusalCase {
  std::string body;
  std::string crash;   // whole crash-report text, or its beginning when it ends with "..."
  std::string device;  // likewise
};

TEST(AdFeed, RefusedDownloadsGiveTheirTexts) {
  // The order of the checks shows in these rows. "There was an error" wins over JSON parsing, even
  // inside a string of a valid document. An empty body has its own text, while three spaces reach
  // the parser and fail there. Wrong types are refused with their path, but null or absent slots
  // count as no slots. For slot ids the number is judged before the letter: the empty id lacks
  // both and is reported as a slot int failure, and 99999999999 does not fit 32 bits.
  const std::vector<RefusalCase> cases = {
      {R"({"slots":[]} There was an error)", "IAS JSON download error! Serverside system error!",
       "JSON download error! Serverside system error!"},
      {"<html>There was an error</html>", "IAS JSON download error! Serverside system error!",
       "JSON download error! Serverside system error!"},
      {R"({"slots":[{"slotid":"There was an error"}]})", "IAS JSON download error! Serverside system error!",
       "JSON download error! Serverside system error!"},
      {"", "IAS JSON download error! Empty JSON!", "JSON download error! Empty JSON!"},
      {"{\"slots\":[", "IAS JSON data invalid - [json.exception.parse_error...", "JSON data invalid![json..."},
      {"   ", "IAS JSON data invalid - ...", "JSON data invalid!..."},
      {"[1,2]", "IAS JSON data invalid - the document is not an object", "JSON data invalid!the document is not an object"},
      {R"({"slots":{"slotid":"1a"}})", "IAS JSON data invalid - slots: expected an array", "JSON data invalid!..."},
      {R"({"slots":[7]})", "IAS JSON data invalid - slots[0]: expected an object", "JSON data invalid!..."},
      {R"({"slots":[{"slotid":"1a"},["x",{"slotid":"2a"}]]})", "IAS JSON data invalid - slots[1]: expected an object",
       "JSON data invalid!..."},
      {R"({"slots":[{"slotid":{"a":1}}]})", "IAS JSON data invalid - slots[0].slotid: expected a string",
       "JSON data invalid!..."},
      {R"({"slots":"1a"})", "IAS JSON data invalid - slots: expected an array", "JSON data invalid!..."},
      {R"({"slots":[{"slotid":"1a"}]} x)", "IAS JSON data invalid - [json.exception.parse_error...", "JSON data invalid!..."},
      {R"({"slots":[{"slotid":1}]})", "IAS JSON data invalid - slots[0].slotid: expected a string", "JSON data invalid!..."},
      {R"({"slots":[{"slotid":"1a","updatetime":"5"}]})", "IAS JSON data invalid - slots[0].updatetime...",
       "JSON data invalid!..."},
      {R"({"slots":[{"slotid":"1a","updatetime":1.5}]})", "IAS JSON data invalid - slots[0].updatetime...",
       "JSON data invalid!..."},
      {R"({"slots":[{"slotid":"1a","updatetime":18446744073709551615}]})",
       "IAS JSON data invalid - slots[0].updatetime...", "JSON data invalid!..."},
      {R"({"slots":[{"slotid":"1a","active":1}]})", "IAS JSON data invalid - slots[0].active...", "JSON data invalid!..."},
      {"null", "IAS temp advert data null!", "Temp advert data was null!"},
      {"{}", "IAS temp advert data no slots!", "Temp advert data has no slots!"},
      {R"({"slots":[]})", "IAS temp advert data no slots!", "Temp advert data has no slots!"},
      {R"({"slots":null,"other":1})", "IAS temp advert data no slots!", "Temp advert data has no slots!"},
      {"{\"slots\":[" + Entry("3") + "]}", "IAS failed to parse slot char from '3'", "Failed to parse slot char from '3'"},
      {"{\"slots\":[" + Entry("3ab") + "]}", "IAS failed to parse slot char from '3ab'",
       "Failed to parse slot char from '3ab'"},
      {"{\"slots\":[" + Entry("b") + "]}", "IAS failed to parse slot int from 'b'", "Failed to parse slot int from 'b'"},
      {"{\"slots\":[" + Entry("99999999999a") + "]}", "IAS failed to parse slot int from '99999999999a'",
       "Failed to parse slot int from '99999999999a'"},
      // A bad entry after good ones still refuses the whole download.
      {"{\"slots\":[" + Entry("1a") + "," + Entry("1b") + "," + Entry("") + "]}",
       "IAS failed to parse slot int from ''", "Failed to parse slot int from ''"},
  };
  // The "..." ending makes the comparison a prefix match, which keeps the JSON library's own
  // wording and positions out of the expectations. "JSON data invalid!..." thus accepts any detail
  // after the exclamation mark.
  auto matches = [](const std::string& actual, const std::string& expected) {
    if (expected.ends_with("...")) return actual.starts_with(expected.substr(0, expected.size() - 3));
    return actual == expected;
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.body);
    const auto error = Refusal(c.body);
    // The texts are read through the optional below, so a body that was wrongly accepted has to
    // stop the test here; the remaining cases are then not run.
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(matches(error->crashReport, c.crash)) << error->crashReport;
    EXPECT_TRUE(matches(error->device, c.device)) << error->device;
  }
}

TEST(AdFeed, SlotIdGrammar) {
  // An empty optional means that the id does not give that part. Number and letter are expected
  // separately, as one can fail while the other is still found.
  struct Case {
    std::string id;
    std::optional<std::int32_t> number;
    std::optional<char16_t> letter;
  };
  // The number is made of all the digits in the id joined together, so "a1b2" gives 12. The letter
  // counts only when there is exactly one lower-case letter: "A1b" gives b, "4D" gives none and
  // "3ab" has one too many. 2147483647 is the largest number that fits; one more loses the number
  // but keeps the letter. The literal before "4d" is split because the hex escape would otherwise
  // swallow those characters.
  const std::vector<Case> cases = {
      {"1a", 1, u'a'},        {"12c", 12, u'c'},     {"A1b", 1, u'b'},         {"0z", 0, u'z'},
      {"1-a", 1, u'a'},       {"a1b2", 12, std::nullopt},                      {"3", 3, std::nullopt},
      {"3ab", 3, std::nullopt}, {"b", std::nullopt, u'b'},                     {"", std::nullopt, std::nullopt},
      {"2147483647a", 2147483647, u'a'},                                       {"2147483648a", std::nullopt, u'a'},
      {"007q", 7, u'q'},      {"\xc3\xa9" "4d", 4, u'd'},                      {"4D", 4, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Optionals compare by presence as well as value, so a missing number differs from a number of
    // 0, which "0z" legitimately gives.
    EXPECT_EQ(SlotNumberOf(c.id), c.number);
    EXPECT_EQ(SlotLetterOf(c.id), c.letter);
  }
}

TEST(AdFeed, PackageNamePerStore) {
  struct Case {
    std::string adUrl;
    FeedStore store;
    std::string package;
  };
  const std::string market = "market://details?id=com.example.game&referrer=x";
  // For Google Play the name runs from the first "id=" to the next "&", "?" or line end, and is
  // empty without an "id=". The search takes no notice of parameter names: in
  // "pid=com.first&id=com.second" the match starts inside "pid=", so com.first is the result. The
  // other stores return the address unchanged.
  const std::vector<Case> cases = {
      {market, FeedStore::GooglePlay, "com.example.game"},
      {market, FeedStore::AmazonAppStore, market},
      {market, FeedStore::Portal, market},
      {"https://play.google.com/store/apps/details?id=com.a.b", FeedStore::GooglePlay, "com.a.b"},
      {"https://play.google.com/store/apps/details?id=com.a.b?x=1", FeedStore::GooglePlay, "com.a.b"},
      {"market://details?id=&x", FeedStore::GooglePlay, ""},
      {"market://details?pid=com.first&id=com.second", FeedStore::GooglePlay, "com.first"},
      {"market://details?id=com.a\nmore", FeedStore::GooglePlay, "com.a"},
      {"https://www.amazon.com/gp/mas/dl/android?p=com.a", FeedStore::GooglePlay, ""},
      {"", FeedStore::AmazonAppStore, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adUrl);
    EXPECT_EQ(PackageNameFrom(c.adUrl, c.store), c.package);
  }
}

TEST(AdFeed, PictureSuffix) {
  struct Case {
    std::string imgUrl;
    std::string suffix;
  };
  // The suffix starts at the first dot after "/uploads/adverts/" on the same line, and takes a run
  // of characters from A to z plus at most one further character. That is why "b.png&k=1" gives
  // ".png&". A question mark, quote, bar or opening bracket is not taken as the extra one, so
  // "banner.jpg?v=3" gives a clean ".jpg". A dot with nothing usable behind it gives no suffix.
  const std::vector<Case> cases = {
      {"https://h/uploads/adverts/x.png", ".png"},
      {"https://h/uploads/adverts/banner.jpg?v=3", ".jpg"},
      {"https://h/uploads/adverts/banner.jpeg\"", ".jpeg"},
      {"https://h/uploads/adverts/b.JPG|x", ".JPG"},
      {"https://h/uploads/adverts/b.png(1)", ".png"},
      {"https://h/uploads/adverts/b.png/", ".png/"},      // the one extra character is kept
      {"https://h/uploads/adverts/b.png&k=1", ".png&"},
      {"https://h/uploads/adverts/my.file.png", ".file."},  // first dot after the marker
      {"https://h/uploads/adverts/b.p_[g", ".p_[g"},       // A-z takes [ \ ] ^ _ `
      {"https://h/uploads/adverts/b.p", ".p"},
      {"https://h/uploads/adverts/b.", ""},
      {"https://h/uploads/adverts/b.?", ""},
      {"https://h/uploads/adverts/b.\xc3\xa9", ".\xc3\xa9"},  // never half a character
      {"https://h.example/x.png", ""},                        // a dot before the marker does not count
      {"https://h.example/uploads/adverts/", ""},
      {"https://h/uploads/adverts/a\nb.png", ""},  // not on the marker's line
      {"https://h/uploads/adverts/a\n/uploads/adverts/b.gif", ".gif"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.imgUrl);
    EXPECT_EQ(PictureSuffixFrom(c.imgUrl), c.suffix);
  }
}

TEST(AdFeed, HttpBecomesHttpsEverywhere) {
  EXPECT_EQ(WithHttps("http://h/uploads/adverts/a.png"), "https://h/uploads/adverts/a.png");
  EXPECT_EQ(WithHttps("https://h/a"), "https://h/a");
  // The replacement is not limited to the scheme at the start: an address nested in the query is
  // changed too. The match is case-sensitive, as the next line shows.
  EXPECT_EQ(WithHttps("http://a/?next=http://b"), "https://a/?next=https://b");
  EXPECT_EQ(WithHttps("HTTP://a"), "HTTP://a");
  EXPECT_EQ(WithHttps(""), "");

  // The entry has no updatetime and no active flag. Neither is needed for the addresses to be
  // kept, since only a missing slotid, adurl or imgurl makes an entry incomplete.
  std::vector<AdJsonFileData> feeds{Built(
      R"({"slots":[{"slotid":"1a","adurl":"http://store/details?id=com.a","imgurl":"http://h/uploads/adverts/a.png"}]})")};
  // Works in place and covers both the tap address and the picture address of the advert.
  RewriteToHttps(feeds);
  const AdData& ad = feeds[0].slotInts[0].advert[0];
  EXPECT_EQ(ad.adUrl, "https://store/details?id=com.a");
  EXPECT_EQ(ad.imgUrl, "https://h/uploads/adverts/a.png");
}

TEST(AdFeed, EntriesBecomeSlotsAndAdverts) {
  FeedContext context = GooglePlay();
  // The installed identifier is a shorter string that occurs inside the first advert's package
  // com.zelvo.truck2. The match is by containment and not by equality, which is what marks that
  // advert as installed.
  context.installedApps = {"com.zelvo.truck"};
  const std::string body = R"({"slots":[
    {"slotid":"1a","updatetime":17,"active":true,"adurl":"market://details?id=com.zelvo.truck2&r=1",
     "imgurl":"https://h/uploads/adverts/t2.jpg?v=3","ignored":[1,2]},
    {"slotid":"2a","updatetime":9,"active":false,"adurl":"market://details?id=com.zelvo.trucks",
     "imgurl":"https://h/uploads/adverts/self.png"},
    {"slotid":"A1b","active":true,"adurl":"market://details?id=COM.Other.Game","imgurl":"https://h/x"}
  ]})";
  const AdJsonFileData feed = Built(body, context);
  // Three entries give two slots: "A1b" has number 1 and joins the slot opened by "1a", although
  // "2a" stands between them. The sizes are asserted because the lines below index into both
  // levels.
  ASSERT_EQ(feed.slotInts.size(), 2u);
  EXPECT_EQ(feed.slotInts[0].slotInt, 1);
  EXPECT_EQ(feed.slotInts[1].slotInt, 2);
  ASSERT_EQ(feed.slotInts[0].advert.size(), 2u);

  const AdData& a = feed.slotInts[0].advert[0];
  EXPECT_EQ(a.slotChar, u'a');
  EXPECT_EQ(a.fileName, "1a.jpg");
  EXPECT_EQ(a.packageName, "com.zelvo.truck2");
  EXPECT_TRUE(a.isInstalled);  // substring of an installed package
  EXPECT_FALSE(a.isSelf);
  EXPECT_TRUE(a.isActive);
  EXPECT_EQ(a.newUpdateTime, 17);
  EXPECT_EQ(a.lastUpdated, 0);
  // A freshly built advert carries no picture state: -1 stands for no texture and lastUpdated
  // starts at 0. MergeFeed is what brings such state over from held data.
  EXPECT_EQ(a.adTextureId, -1);
  EXPECT_FALSE(a.isTextureReady || a.isTextureFileCached || a.isDownloading);

  // The game's own advert stays in the feed and is only marked; its inactive state comes from the
  // entry's own flag.
  const AdData& self = feed.slotInts[1].advert[0];
  EXPECT_TRUE(self.isSelf);
  EXPECT_FALSE(self.isActive);
  EXPECT_EQ(self.fileName, "2a.png");

  const AdData& b = feed.slotInts[0].advert[1];
  EXPECT_EQ(b.slotChar, u'b');
  EXPECT_EQ(b.fileName, "A1b");  // no suffix: the slot id alone
  EXPECT_EQ(b.packageName, "COM.Other.Game");
  EXPECT_EQ(b.newUpdateTime, 0);  // absent updatetime
  EXPECT_FALSE(b.isInstalled);

  // On other stores the whole tap address is the package name, and the own identifier is looked
  // for in it.
  const AdJsonFileData amazon = Built(body, {FeedStore::AmazonAppStore, "com.zelvo.trucks", {}});
  EXPECT_EQ(amazon.slotInts[0].advert[0].packageName, "market://details?id=com.zelvo.truck2&r=1");
  // The whole address contains com.zelvo.trucks, so containment finds the game itself here, where
  // equality with the package name would not.
  EXPECT_TRUE(amazon.slotInts[1].advert[0].isSelf);
}

TEST(AdFeed, IncompleteEntriesAreSkippedButKeepTheirSlot) {
  std::vector<std::string> lines;
  // Two entries have no usable slotid, null counting as absent, and so have no slot to go to. "1a"
  // lacks its picture address and "1b" its tap address. The last entry is complete and shows that
  // the ones before it do not stop the build.
  const AdJsonFileData feed = Built(R"({"slots":[
    {"adurl":"market://details?id=com.a","imgurl":"https://h/uploads/adverts/a.png"},
    {"slotid":"1a","adurl":"market://details?id=com.a","active":true},
    {"slotid":"1b","imgurl":"https://h/uploads/adverts/b.png","active":true},
    {"slotid":null,"adurl":"x","imgurl":"y"},
    )" + Entry("2a") + "]}",
                                    GooglePlay(), &lines);
  // Slot 1 exists although neither of its entries is usable. Each leaves a blank advert in its
  // place, which keeps the positions of later adverts steady; MergeFeed carries picture state over
  // by position.
  ASSERT_EQ(feed.slotInts.size(), 2u);
  ASSERT_EQ(feed.slotInts[0].advert.size(), 2u);
  for (const AdData& ad : feed.slotInts[0].advert) {
    // Both entries said active, yet an incomplete one ends up inactive, and even the address it
    // did have is left out.
    EXPECT_FALSE(ad.isActive);
    EXPECT_TRUE(ad.adUrl.empty() && ad.imgUrl.empty() && ad.fileName.empty());
  }
  EXPECT_TRUE(feed.slotInts[1].advert[0].isActive);
  // One message per incomplete entry, in feed order. The id is named when there is one, so the two
  // entries without an id give identical lines.
  EXPECT_EQ(lines, (std::vector<std::string>{"Missing slot parameter! no slotid",
                                             "Missing slot parameter! no imgurl for '1a'",
                                             "Missing slot parameter! no adurl for '1b'",
                                             "Missing slot parameter! no slotid"}));
}

TEST(AdFeed, RepeatedLetterFillsTheSameAdvert) {
  // The third entry holds updatetime twice, 5 and then 99, and the last counts. It finds the
  // advert 'a' that the first entry made in slot 1 and overwrites it, so the slot still has one
  // advert, now with time 99.
  const AdJsonFileData feed = Built("{\"slots\":[" + Entry("1a") + "," + Entry("2a") + "," +
                                    Entry("1a", R"(,"updatetime":99)") + "]}");
  ASSERT_EQ(feed.slotInts.size(), 2u);
  ASSERT_EQ(feed.slotInts[0].advert.size(), 1u);
  EXPECT_EQ(feed.slotInts[0].advert[0].newUpdateTime, 99);
}

TEST(AdFeed, OtherKeysAndNestedValuesAreIgnored) {
  // Decoys surround the real entry. If nested keys were read, slots 9, 8 or 7 would appear, or the
  // inner "active":false would switch the advert off. Only the top-level "slots" and the keys
  // directly in an entry count, and "adurl" inside an array is a value, not a key.
  const AdJsonFileData feed = Built(R"({"meta":{"slots":[1],"slotid":"9z"},"list":[[{"slotid":"8y"}]],
    "slots":[{"extra":{"slotid":"7x","active":false},"more":[null,"adurl"],"slotid":"1a","active":true,
              "adurl":"market://details?id=com.a","imgurl":"https://h/uploads/adverts/a.png","n":null}],
    "tail":[true,1.5]})");
  ASSERT_EQ(feed.slotInts.size(), 1u);
  ASSERT_EQ(feed.slotInts[0].advert.size(), 1u);
  EXPECT_TRUE(feed.slotInts[0].advert[0].isActive);
  EXPECT_EQ(feed.slotInts[0].advert[0].fileName, "1a.png");
  // The last of a repeated key counts, as for any JSON object.
  const AdJsonFileData last = Built("{\"slots\":[" + Entry("1a") + "],\"slots\":[" + Entry("2a") + "]}");
  // The second array replaces the first instead of being appended to it, so slot 1 is gone.
  ASSERT_EQ(last.slotInts.size(), 1u);
  EXPECT_EQ(last.slotInts[0].slotInt, 2);
}

TEST(AdFeed, EmptyOwnIdentifierMarksNothingAsSelf) {
  // Any string contains the empty string, so a plain containment test would mark each advert as
  // the game's own; an empty identifier needs to be excluded.
  const AdJsonFileData feed = Built("{\"slots\":[" + Entry("1a") + "]}", {FeedStore::GooglePlay, "", {}});
  EXPECT_FALSE(feed.slotInts[0].advert[0].isSelf);
}

TEST(AdFeed, Lookups) {
  std::vector<AdJsonFileData> feeds{
      Built("{\"slots\":[" + Entry("1a") + "," + Entry("1b") + "," + Entry("2a") + "]}")};
  EXPECT_EQ(FindFeed(feeds, 0), &feeds[0]);
  // Feed ids without a record, negative ones included, give a null pointer, and FindSlot passes
  // that on for feed 1 below.
  EXPECT_EQ(FindFeed(feeds, 1), nullptr);
  EXPECT_EQ(FindFeed(feeds, -1), nullptr);
  ASSERT_NE(FindSlot(feeds, 0, 2), nullptr);
  EXPECT_EQ(FindSlot(feeds, 0, 2)->slotInt, 2);
  EXPECT_EQ(FindSlot(feeds, 0, 3), nullptr);
  EXPECT_EQ(FindSlot(feeds, 1, 1), nullptr);
  // The lookups return pointers into `feeds`, not copies, so they hold only as long as the vectors
  // are not resized. Here they are compared with the addresses of the elements themselves.
  AdSlotData& slot1 = *FindSlot(feeds, 0, 1);
  EXPECT_EQ(FindAdvert(slot1, u'b'), &slot1.advert[1]);
  EXPECT_EQ(FindAdvert(slot1, u'c'), nullptr);
  // Slots are looked up by number and reported by index: slot 2 sits at index 1. A missing slot or
  // letter gives -1, which must be checked before indexing.
  EXPECT_EQ(SlotPosition(feeds[0], 2), 1);
  EXPECT_EQ(SlotPosition(feeds[0], 7), -1);
  EXPECT_EQ(AdvertPosition(slot1, u'b'), 1);
  EXPECT_EQ(AdvertPosition(slot1, u'z'), -1);

  const std::vector<AdOffsets> offsets = DefaultMaxOffsetAds();
  // The three of slot 1 fit the offsets 0 to 2 that HouseAdsFixture::SlotOneReady waits for.
  EXPECT_EQ(PreloadDepth(offsets, 1), 3);
  EXPECT_EQ(PreloadDepth(offsets, 2), 0);
  EXPECT_EQ(PreloadDepth(offsets, 5), 0);
  // With slot 4 listed twice the first record decides, giving 2 and not 9.
  const std::vector<AdOffsets> twice{{4, 2}, {4, 9}};
  EXPECT_EQ(PreloadDepth(twice, 4), 2);
}

}  // namespace
}  // namespace tg

namespace tg {
namespace {

// The direct reader takes the common feeds and leaves everything else to the document reader;
// on every body both give the same entries, or the same refusal with the same texts.
TEST(AdFeed, BothReadersAgree) {
  const std::string entry = R"({"slotid":"1a","updatetime":7,"active":true,"adurl":"market://details?id=com.a","imgurl":"https://h/uploads/adverts/a.png"})";
  // Bodies chosen for where two JSON readers could drift apart: escaped key names and slashes,
  // repeated keys with null as the later value, both 64-bit limits and the numbers one past them,
  // exponents too large or small for a double, a byte order mark, half a surrogate pair, a raw
  // control character, deep nesting and a cut-off document. Only agreement is checked here; which
  // text a refusal gives is the matter of RefusedDownloadsGiveTheirTexts.
  const std::vector<std::string> bodies = {
      "{\"slots\":[" + entry + "]}",
      " \r\n\t{ \"slots\" : [ " + entry + " , " + entry + " ] } \n",
      R"({"slots":[{"slot\u0069d":"1a","adurl":"market:\/\/details?id=com.a\u0026b","imgurl":"x\ty\"z\\w\u0000"}]})",
      R"({"slots":[{"slotid":"1a","slotid":null,"adurl":"a","imgurl":"b"}]})",
      R"({"slots":[{"slotid":"1a","updatetime":5,"updatetime":null,"active":true,"active":null,"adurl":"a","imgurl":"b"}]})",
      R"({"slots":[{"slotid":"1a","adurl":"a","imgurl":"b"}],"slots":[]})",
      R"({"slots":[],"slots":[{"slotid":"2b","adurl":"a","imgurl":"b"}]})",
      R"({"slots":[{"slotid":"1a","adurl":"a","imgurl":"b"}],"slots":null})",
      R"({"other":{"a":[1,-2,3.5,-0.25e-3,true,false,null,"s",{}]},"slots":[{"slotid":"1a","x":[[[{"y":[]}]]]}]})",
      R"({"slots":[{"slotid":"1a","updatetime":9223372036854775807}]})",
      R"({"slots":[{"slotid":"1a","updatetime":-9223372036854775808}]})",
      R"({"slots":[{"slotid":"1a","updatetime":9223372036854775808}]})",
      R"({"slots":[{"slotid":"1a","updatetime":-9223372036854775809}]})",
      R"({"slots":[{"slotid":"1a","updatetime":-0}]})",
      R"({"slots":[{"slotid":"1a","updatetime":1e3}]})",
      R"({"slots":[{"slotid":"1a","other":2720329e36854775807}]})",
      R"({"slots":[{"slotid":"1a","other":-1e400,"more":1e-400,"less":-0.0e0}]})",
      "{\"n\":" + std::string(400, '9') + ",\"slots\":[{\"slotid\":\"1a\"}]}",
      "{\"n\":-" + std::string(30, '9') + ".5,\"slots\":[{\"slotid\":\"1a\"}]}",
      R"({"slots":[{"slotid":"1a","updatetime":01}]})",
      R"({"slots":[{"slotid":"1a","active":1}]})",
      R"({"slots":[{"slotid":5}]})",
      R"({"slots":[{"slotid":"1a"}]} trailing)",
      R"({"slots":[{"slotid":"1a",}]})",
      R"({"slots":[3]})",
      R"({"slots":{}})",
      R"([{"slots":[]}])",
      "null",
      "{\"slots\":[{\"slotid\":\"1\xc3\xa9" "a\",\"adurl\":\"\xe2\x82\xac\",\"imgurl\":\"b\"}]}",
      "\xef\xbb\xbf{\"slots\":[{\"slotid\":\"1a\"}]}",
      "{\"slots\":[{\"slotid\":\"1a\",\"adurl\":\"\\ud83d\\ude9a\",\"imgurl\":\"\\u00e9\"}]}",
      "{\"slots\":[{\"slotid\":\"1a\",\"adurl\":\"\\ud83d\"}]}",
      "{\"slots\":[{\"slotid\":\"1a\",\"adurl\":\"a\x01\"}]}",
      std::string(200, '[') + std::string(200, ']'),
      "{\"x\":" + std::string(100, '[') + std::string(100, ']') + ",\"slots\":[{\"slotid\":\"1a\"}]}",
      R"({"slots":[{"slotid":"1a","adurl":"There was an error"}]})",
      "{\"slots\":[" + entry,
  };
  for (const std::string& body : bodies) {
    // Cut to 120 characters because some bodies hold hundreds of digits or brackets.
    SCOPED_TRACE(body.substr(0, 120));
    const ParsedFeed direct = ParseFeedBody(body);
    const ParsedFeed document = ParseFeedBodyWithDocument(body);
    // Compared for refused bodies too, so a reader that fails halfway must leave the same entries
    // as the other one.
    EXPECT_EQ(direct.entries, document.entries);
    // Once both sides are known to agree on having an error, testing one of them is enough before
    // dereferencing both.
    ASSERT_EQ(direct.error.has_value(), document.error.has_value());
    if (direct.error) {
      EXPECT_EQ(direct.error->crashReport, document.error->crashReport);
      EXPECT_EQ(direct.error->device, document.error->device);
    }
  }
}

}  // namespace
}  // namespace tg
