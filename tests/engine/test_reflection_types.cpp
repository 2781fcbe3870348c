// Field types beyond the first set: 64-bit integers, 16-bit characters and texts, string-keyed
// maps; through JSON (scene files, copies) and field paths.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/Reflection.h"

namespace engine {
namespace {

using nlohmann::json;

// Checks that 64-bit integers, 16-bit characters and texts, and string-keyed maps survive the trip
// between C++ objects and JSON, and can be reached by field path. Offset is the value type of a
// map inside Advert, whose Root() lets the engine visit the live object's fields. The tests write
// with FieldsToJson, load through Read, which gathers the reported errors, and look up single
// fields with VisitFieldPath. Each test builds its own objects, so none depends on another having
// run.
struct Offset {
  int crates = 0;
  std::int64_t stamp = 0;
  void Reflect(FieldVisitor& v) {
    v.Field("crates", crates);
    v.Field("stamp", stamp);
  }
};

struct Advert {
  char16_t slotChar = 0;
  std::int64_t lastUpdated = 0;
  std::u16string title;
  std::map<std::string, int> prices;
  std::map<std::string, Offset> offsets;
  std::vector<std::map<std::string, std::string>> pages;
  void Reflect(FieldVisitor& v) {
    v.Field("slotChar", slotChar);
    v.Field("lastUpdated", lastUpdated);
    v.Field("title", title);
    v.Field("prices", prices);
    v.Field("offsets", offsets);
    v.Field("pages", pages);
  }
  // The callback holds `this`, so the Advert must outlive it, and a load writes straight into that
  // object.
  Reflector Root() {
    return [this](FieldVisitor& v) { Reflect(v); };
  }
};

// Loads into `a` in place; an empty result means nothing was reported.
std::vector<std::string> Read(Advert& a, const json& j) {
  std::vector<std::string> errors;
  FieldsFromJson(a.Root(), j, RefCodec{}, [&](const std::string& e) { errors.push_back(e); });
  return errors;
}

TEST(ReflectionTypesTest, NewTypesRoundTripThroughJson) {
  Advert a;
  a.slotChar = u'b';
  a.lastUpdated = 638400000000000000LL;
  // The last character lies outside the 16-bit range, so it takes two char16_t units here (D83D
  // DE9A) but one four-byte UTF-8 sequence in the JSON.
  a.title = u"Fahrt \u00fc\u00e4 \U0001F69A";
  a.prices = {{"north", 5}, {"south", -2}};
  // -9000000000 does not fit in 32 bits, so narrowing anywhere on the way would show.
  a.offsets = {{"1", {3, -9000000000LL}}};
  a.pages = {{{"k", "v"}}, {}};
  json j = FieldsToJson(a.Root(), RefCodec{});
  EXPECT_EQ(j["slotChar"], "b");
  EXPECT_EQ(j["lastUpdated"], 638400000000000000LL);
  EXPECT_EQ(j["title"], "Fahrt \xc3\xbc\xc3\xa4 \xf0\x9f\x9a\x9a");
  EXPECT_EQ(j["prices"], json({{"north", 5}, {"south", -2}}));
  EXPECT_EQ(j["offsets"]["1"]["stamp"], -9000000000LL);

  Advert b;
  // This key is absent from the document, so a load that merged instead of replacing would leave
  // it behind.
  b.prices = {{"stale", 1}};
  EXPECT_TRUE(Read(b, j).empty());
  EXPECT_EQ(b.slotChar, u'b');
  EXPECT_EQ(b.lastUpdated, a.lastUpdated);
  EXPECT_EQ(b.title, a.title);
  EXPECT_EQ(b.prices, a.prices) << "the document names the whole map";
  EXPECT_EQ(b.offsets.at("1").stamp, -9000000000LL);
  EXPECT_EQ(b.pages, a.pages);
}

TEST(ReflectionTypesTest, TheNoneCharacterIsTheEmptyText) {
  Advert a;
  EXPECT_EQ(FieldsToJson(a.Root(), RefCodec{})["slotChar"], "");
  // Starts from a nonzero character; otherwise a load that did nothing would pass too.
  a.slotChar = u'x';
  EXPECT_TRUE(Read(a, json{{"slotChar", ""}}).empty());
  EXPECT_EQ(a.slotChar, u'\0');
}

TEST(ReflectionTypesTest, ValuesOfTheWrongKindAreReportedAndLeaveTheField) {
  struct Case {
    json doc;
    const char* error;
  };
  // 18446744073709551615 is 2^64-1, an integer but above the signed maximum, hence a different
  // error from 1.5. Errors inside maps carry the full path, and the valid "crates" beside "nope"
  // adds none.
  const Case cases[] = {
      {{{"slotChar", "ab"}}, "slotChar: expected a text of one character"},
      {{{"slotChar", 98}}, "slotChar: expected a text of one character"},
      {{{"lastUpdated", 18446744073709551615ULL}}, "lastUpdated: integer out of range"},
      {{{"lastUpdated", 1.5}}, "lastUpdated: expected an integer"},
      {{{"lastUpdated", "12"}}, "lastUpdated: expected an integer"},
      {{{"title", 3}}, "title: expected a text"},
      {{{"prices", json::array()}}, "prices: expected an object"},
      {{{"prices", {{"north", "x"}}}}, "prices.north: expected an integer"},
      {{{"offsets", {{"1", {{"crates", 1}, {"nope", 2}}}}}}, "offsets.1.nope: no such field"},
  };
  for (const Case& c : cases) {
    Advert a;
    // Values other than the defaults, so a field reset by a failed load differs from one left
    // alone.
    a.slotChar = u'q';
    a.lastUpdated = 7;
    a.title = u"kept";
    EXPECT_EQ(Read(a, c.doc), std::vector<std::string>{c.error}) << c.doc.dump();
    EXPECT_EQ(a.slotChar, u'q');
    EXPECT_EQ(a.lastUpdated, 7);
    EXPECT_EQ(a.title, u"kept");
  }
  Advert big;
  // 2^63-1 has no exact double, so a detour through floating point would change it.
  EXPECT_TRUE(Read(big, json{{"lastUpdated", 9223372036854775807LL}}).empty());
  EXPECT_EQ(big.lastUpdated, 9223372036854775807LL);
  EXPECT_TRUE(Read(big, json{{"lastUpdated", 3.0}}).empty()) << "a whole number with a point";
  EXPECT_EQ(big.lastUpdated, 3);
}

TEST(ReflectionTypesTest, PathsEnterMapsByKey) {
  // Records which overload the path ended in: int64 and char16_t have their own, while int and
  // text fields arrive in VisitScalar under the last step's name, as in "north=5".
  class Seen final : public FieldVisitor {
   public:
    using FieldVisitor::Visit;
    std::string text;
    void Visit(std::string_view, std::int64_t& v) override { text = "int64 " + std::to_string(v); }
    void Visit(std::string_view, char16_t& v) override { text = "char " + std::to_string(static_cast<int>(v)); }
    void VisitScalar(std::string_view n, const ScalarRef& f) override { text = std::string(n) + "=" + ScalarToJson(f).dump(); }
    void VisitMap(std::string_view, MapField& f) override { text = "map " + std::to_string(f.Keys().size()); }
  };
  Advert a;
  a.slotChar = u'c';
  a.lastUpdated = -5;
  a.prices = {{"north", 5}};
  a.offsets = {{"a", {3, 44}}};
  a.pages = {{{"k", "v"}}};
  const std::pair<const char*, const char*> cases[] = {
      {"slotChar", "char 99"},      {"lastUpdated", "int64 -5"},       {"prices", "map 1"},
      {"prices.north", "north=5"},  {"offsets.a.stamp", "int64 44"},   {"offsets.a.crates", "crates=3"},
      {"pages[0].k", "k=\"v\""},    {"title", "title=\"\""},
  };
  for (auto [path, expected] : cases) {
    Seen s;
    EXPECT_TRUE(VisitFieldPath(a.Root(), path, s)) << path;
    EXPECT_EQ(s.text, expected) << path;
  }
  // In turn: an absent key, an absent key midway, a step into a plain int, and an index past the
  // single page.
  for (const char* missing : {"prices.south", "offsets.b.crates", "prices.north.x", "pages[1].k"}) {
    Seen s;
    EXPECT_FALSE(VisitFieldPath(a.Root(), missing, s)) << missing;
  }
}

}  // namespace
}  // namespace engine
