// The saved house-advert data: what is kept, what is reset, that a saved text reads back as it
// was saved, that earlier versions stay readable, and that damaged texts are errors, not crashes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crosspromo/AdSnapshot.h"
#include "engine/Base64.h"

namespace tg {
namespace {

// Checks that house-advert data survives being saved as Base64 text around JSON, and that
// unreadable or unwritable data comes back as an error string. EncodeSnapshot and DecodeSnapshot
// return either a result or an error, so the tests look at the optional before using it.
// SnapshotOf gives the expected form of live data after a save, with the state of loaded pictures
// reset. The sample sets those reset fields to values other than their defaults, holds a non-ASCII
// package name and ends with an empty feed, so a field wrongly kept or lost shows up. The last
// test holds the direct reader against the document reader on the same texts.
std::vector<AdJsonFileData> Sample() {
  AdData a;
  a.slotChar = u'a';
  a.fileName = "1a.png";
  a.isTextureFileCached = true;
  a.isTextureReady = true;
  a.isInstalled = true;
  a.isActive = true;
  a.isDownloading = true;
  a.lastUpdated = 40;
  a.newUpdateTime = 1700000000123;
  a.imgUrl = "http://cdn/uploads/adverts/a.png";
  a.adUrl = "market://details?id=com.zelvo.a";
  a.packageName = "com.zelvo.a";
  a.adTextureId = 3;
  AdData b;
  b.slotChar = u'b';
  b.isSelf = true;
  b.packageName = "caf\xc3\xa9";
  AdSlotData slot1{1, {a, b}, 1};
  AdSlotData slot2{2, {a}, 0};
  return {AdJsonFileData{{slot1, slot2}}, AdJsonFileData{}};
}

TEST(AdSnapshot, ReadsBackWhatWasSavedWithPicturesReset) {
  const std::vector<AdJsonFileData> feeds = Sample();
  const EncodedSnapshot encoded = EncodeSnapshot(feeds);
  ASSERT_TRUE(encoded.text) << encoded.error;
  // Checks the outer layer by itself: the saved text has to be valid Base64 before the JSON inside
  // it matters.
  ASSERT_TRUE(engine::base64::Decode(*encoded.text));
  const DecodedSnapshot decoded = DecodeSnapshot(*encoded.text);
  ASSERT_TRUE(decoded.feeds) << decoded.error;
  // The comparison is with SnapshotOf(feeds), not with feeds, because saving deliberately drops
  // the picture state and changes the picture address.
  EXPECT_EQ(*decoded.feeds, SnapshotOf(feeds));

  const AdData& a = (*decoded.feeds)[0].slotInts[0].advert[0];
  // Texture index 3 belonged to the run that saved. Kept, it would point at an unrelated texture
  // or past the end after a restart, so it returns as -1, along with the cleared ready and
  // downloading flags.
  EXPECT_EQ(a.adTextureId, -1);
  EXPECT_FALSE(a.isTextureReady);
  EXPECT_FALSE(a.isDownloading);
  EXPECT_EQ(a.lastUpdated, 0);
  // The cached-file flag is kept, unlike the ready flag, because the file outlives the run.
  EXPECT_TRUE(a.isTextureFileCached);
  // 1700000000123 does not fit in 32 bits, so this also shows that the time passes through at full
  // width.
  EXPECT_EQ(a.newUpdateTime, 1700000000123);
  // The sample address starts with http; a saved one comes back as https.
  EXPECT_EQ(a.imgUrl, "https://cdn/uploads/adverts/a.png");
  EXPECT_EQ((*decoded.feeds)[0].slotInts[0].lastSlotId, 1);
  EXPECT_EQ((*decoded.feeds)[1].slotInts.size(), 0u);

  // Saving what was read gives the same text again.
  EXPECT_EQ(EncodeSnapshot(*decoded.feeds).text, encoded.text);
}

TEST(AdSnapshot, EmptyDataRoundTrips) {
  const EncodedSnapshot encoded = EncodeSnapshot({});
  ASSERT_TRUE(encoded.text);
  const DecodedSnapshot decoded = DecodeSnapshot(*encoded.text);
  ASSERT_TRUE(decoded.feeds) << decoded.error;
  // An empty list is a valid result and differs from an absent one, which means the text was
  // refused.
  EXPECT_TRUE(decoded.feeds->empty());
}

TEST(AdSnapshot, VersionOneAsDocumentedStaysReadable) {
  // The example of docs/house-advert-data-format.md, as an earlier install wrote it.
  const std::string v1 =
      R"({"version":1,"feeds":[{"slots":[{"slotInt":1,"lastSlotId":2,"adverts":[)"
      R"({"slotChar":97,"fileName":"1a.png","isTextureFileCached":true,"isInstalled":false,"isSelf":false,)"
      R"("isActive":true,"newUpdateTime":17,"imgUrl":"https://cdn/uploads/adverts/a.png",)"
      R"("adUrl":"market://details?id=com.zelvo.a","packageName":"com.zelvo.a"}]}]}]})";
  const DecodedSnapshot decoded = DecodeSnapshot(engine::base64::Encode(v1));
  ASSERT_TRUE(decoded.feeds) << decoded.error;
  ASSERT_EQ(decoded.feeds->size(), 1u);
  const AdSlotData& slot = (*decoded.feeds)[0].slotInts.at(0);
  EXPECT_EQ(slot.slotInt, 1);
  EXPECT_EQ(slot.lastSlotId, 2);
  const AdData& ad = slot.advert.at(0);
  EXPECT_EQ(ad.slotChar, u'a');
  EXPECT_EQ(ad.fileName, "1a.png");
  EXPECT_TRUE(ad.isTextureFileCached);
  EXPECT_EQ(ad.newUpdateTime, 17);
  // The text has no key for the texture index, so the reader has to supply -1 itself; 0 would name
  // a real texture.
  EXPECT_EQ(ad.adTextureId, -1);
}

TEST(AdSnapshot, DamagedTextsAreErrors) {
  // Errors are compared by their beginning only, since the rest may carry wording from the JSON
  // library. The prefix tells the layers apart: "data corrupt" for bad Base64, "decode fail" for
  // text that decodes but is not an acceptable snapshot.
  struct Case {
    std::string text;  // already Base64 when `raw`, else encoded here
    bool raw;
    std::string error;  // beginning of the crash-report line
  };
  // The numbers lie just outside their types: 70000 exceeds the 65535 of a char16_t, and
  // 4294967296 is 2^32, which would become 0 if cut to 32 bits. A flag given as 1 is refused
  // rather than converted, and a byte that is not UTF-8 is refused even under an unknown key.
  // Nested failures must name the path to the value.
  const std::vector<Case> cases = {
      {"not base64!", true, "IAS data corrupt - "},
      {"QUJD\n", true, "IAS data corrupt - "},
      {"", false, "IAS decode fail - "},
      {"{\"version\":1,\"feeds\":[", false, "IAS decode fail - [json.exception.parse_error"},
      {"[]", false, "IAS decode fail - snapshot: expected an object"},
      {R"({"feeds":[]})", false, "IAS decode fail - snapshot: no \"version\""},
      {R"({"version":2,"feeds":[]})", false, "IAS decode fail - written by a newer version (2"},
      {R"({"version":0,"feeds":[]})", false, "IAS decode fail - unknown version 0"},
      {R"({"version":"1","feeds":[]})", false, "IAS decode fail - snapshot.version"},
      {R"({"version":1})", false, "IAS decode fail - snapshot: no \"feeds\""},
      {R"({"version":1,"feeds":[{"slots":[{"slotInt":1,"adverts":[{}]}]}]})", false,
       "IAS decode fail - feeds[0].slots[0].adverts[0]: no \"slotChar\""},
      {R"({"version":1,"feeds":[{"slots":[{"slotInt":1,"adverts":[{"slotChar":70000}]}]}]})", false,
       "IAS decode fail - feeds[0].slots[0].adverts[0].slotChar"},
      {R"({"version":1,"feeds":[{"slots":[{"slotInt":4294967296,"adverts":[]}]}]})", false,
       "IAS decode fail - feeds[0].slots[0].slotInt"},
      {R"({"version":1,"feeds":[{"slots":[{"slotInt":1,"adverts":[{"slotChar":97,"isSelf":1}]}]}]})", false,
       "IAS decode fail - feeds[0].slots[0].adverts[0].isSelf"},
      {"{\"version\":1,\"feeds\":[],\"x\":\"\xff\"}", false, "IAS decode fail - "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Raw cases go in unchanged to reach the Base64 check; the others are encoded first, so that
    // they pass it and fail in the JSON stage.
    const DecodedSnapshot decoded = DecodeSnapshot(c.raw ? c.text : engine::base64::Encode(c.text));
    EXPECT_FALSE(decoded.feeds);
    EXPECT_TRUE(decoded.error.starts_with(c.error)) << decoded.error;
  }
}

TEST(AdSnapshot, TextThatCannotBeWrittenIsAnEncodeError) {
  std::vector<AdJsonFileData> feeds = Sample();
  // These two bytes can never occur in UTF-8, so the name cannot be written as JSON text. The
  // failure must arrive as an error without any text, leaving the caller nothing half-written to
  // store.
  feeds[0].slotInts[0].advert[0].packageName = "\xff\xfe";
  const EncodedSnapshot encoded = EncodeSnapshot(feeds);
  EXPECT_FALSE(encoded.text);
  EXPECT_TRUE(encoded.error.starts_with("IAS encode fail - ")) << encoded.error;
}

// The direct reader takes what the writer makes and leaves everything else to the document
// reader; both give the same data, or the same refusal.
TEST(AdSnapshot, BothReadersAgree) {
  // The raw literal keeps the backslashes, so the readers see the JSON escape \/ and have to turn
  // it into a plain slash. The negative time and the left-out flags are also valid input.
  const std::string advert = R"({"slotChar":97,"fileName":"1a.png","isActive":true,"newUpdateTime":-3,"imgUrl":"https:\/\/h","adUrl":"a","packageName":"p"})";
  // Besides plain refusals, the list covers what two parsers easily treat differently: keys in
  // another order, repeated keys, unknown nested values, -0, and numbers one past a limit, such as
  // 65536, 2147483648 and 9223372036854775808. An added reading rule needs a row here.
  const std::vector<std::string> documents = {
      *EncodeSnapshot(Sample()).text,
      "{\"version\":1,\"feeds\":[{\"slots\":[{\"slotInt\":1,\"lastSlotId\":2,\"adverts\":[" + advert + "]}]}]}",
      R"( {"feeds":[],"version":1} )",
      R"({"version":1,"feeds":[{"slots":[{"slotInt":1,"adverts":[{"slotChar":98,"slotChar":99,"extra":[1,{"x":null}]}]}]}],"other":2.5})",
      R"({"version":1,"feeds":[{"slots":[{"slotInt":1,"adverts":[{"slotChar":97}],"adverts":[]}]}]})",
      R"({"version":1,"feeds":[],"feeds":[{"slots":[]}]})",
      R"({"version":2,"feeds":[]})",
      R"({"version":0,"feeds":[]})",
      R"({"feeds":[]})",
      R"({"version":1})",
      R"({"version":1,"feeds":[{"slots":[{"adverts":[]}]}]})",
      R"({"version":1,"feeds":[{"slots":[{"slotInt":1}]}]})",
      R"({"version":1,"feeds":[{"slots":[{"slotInt":1,"adverts":[{}]}]}]})",
      R"({"version":1,"feeds":[{"slots":[{"slotInt":1,"adverts":[{"slotChar":65536}]}]}]})",
      R"({"version":1,"feeds":[{"slots":[{"slotInt":1,"adverts":[{"slotChar":-1}]}]}]})",
      R"({"version":1,"feeds":[{"slots":[{"slotInt":1,"adverts":[{"slotChar":-0}]}]}]})",
      R"({"version":1,"feeds":[{"slots":[{"slotInt":2147483648,"adverts":[]}]}]})",
      R"({"version":1,"feeds":[{"slots":[{"slotInt":1,"lastSlotId":null,"adverts":[]}]}]})",
      R"({"version":1,"feeds":[{"slots":[{"slotInt":1,"adverts":[{"slotChar":97,"isSelf":1}]}]}]})",
      R"({"version":1,"feeds":[{"slots":[{"slotInt":1,"adverts":[{"slotChar":97,"newUpdateTime":9223372036854775808}]}]}]})",
      "{\"version\":1,\"feeds\":[{\"slots\":[{\"slotInt\":1,\"adverts\":[{\"slotChar\":97,\"adUrl\":\"\xc3\xa9\"}]}]}]}",
      R"({"version":1,"feeds":[]} x)",
      R"([1])",
  };
  for (const std::string& document : documents) {
    // Only the first entry is Base64 already. The Base64 alphabet contains no brace, bracket or
    // space, so the first character is enough to tell it from the JSON entries.
    const std::string text = document.starts_with("{") || document.starts_with(" ") || document.starts_with("[")
                                 ? engine::base64::Encode(document)
                                 : document;
    SCOPED_TRACE(document.substr(0, 100));
    const DecodedSnapshot direct = DecodeSnapshot(text);
    const DecodedSnapshot reference = DecodeSnapshotWithDocument(text);
    // The full messages must match, not just the fact of a refusal, so the crash-report line does
    // not depend on which reader handled the text.
    EXPECT_EQ(direct.error, reference.error);
    ASSERT_EQ(direct.feeds.has_value(), reference.feeds.has_value());
    if (direct.feeds) {
      EXPECT_EQ(*direct.feeds, *reference.feeds);
    }
  }
}

}  // namespace
}  // namespace tg
