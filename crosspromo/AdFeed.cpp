/*
 * Turns the text of an advert feed into slots of adverts and carries over what is already held
 * from an earlier feed. ParseFeedBody gives plain entries or an error, and MergeFeed groups them
 * by the number and letter in their slot id, with FillAdvert deriving file name, package and
 * flags. Picture state is taken from the held feed where the picture is still current; otherwise
 * the result asks for a refresh. The functions keep no state between calls, and the Find functions
 * return pointers into the caller's own vectors.
 */
#include "crosspromo/AdFeed.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crosspromo/JsonText.h"

namespace tg {
namespace {

using nlohmann::json;

// Both texts carry the same detail; MergeFeed's errors likewise come as a crash text and a device
// text.
FeedError Invalid(std::string_view message) {
  return {fmt::format("IAS JSON data invalid - {}", message), fmt::format("JSON data invalid!{}", message)};
}

/// Reads one key of an entry: absent (or null) leaves `out` untouched and answers false; a value
/// of the wrong type is an error of the whole document.
template <typename T>
bool ReadKey(const json& entry, const char* key, std::size_t index, T& out, std::optional<FeedError>& error) {
  // False means either absent or wrong, so the caller has to look at `error` to tell the two
  // apart.
  const auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return false;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) {
      error = Invalid(fmt::format("slots[{}].{}: expected a string", index, key));
      return false;
    }
    out = it->template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) {
      error = Invalid(fmt::format("slots[{}].{}: expected true or false", index, key));
      return false;
    }
    out = it->template get<bool>();
  } else {
    // The library stores a parsed number without a minus sign as unsigned, so -5 takes this branch
    // and 5 the next. 9223372036854775808 is one above the signed maximum and is refused, as is
    // 1.5, which is a floating-point value.
    if (it->is_number_integer() && !it->is_number_unsigned()) {
      out = it->template get<std::int64_t>();
    } else if (it->is_number_unsigned() &&
               it->template get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(it->template get<std::uint64_t>());
    } else {
      error = Invalid(fmt::format("slots[{}].{}: expected a 64-bit integer", index, key));
      return false;
    }
  }
  return true;
}

// The range runs straight through the character table, so besides the letters it takes in the six
// characters between 'Z' and 'a', among them '_' and '['.
bool IsPictureSuffixLetter(unsigned char c) { return c >= 'A' && c <= 'z'; }
bool EndsPictureSuffix(unsigned char c) { return c != '(' && c != ')' && c != '?' && c != '|' && c != '"'; }

/// Length of the UTF-8 sequence that starts at `text[i]` (1 for a stray byte), so that a suffix
/// never ends inside a character.
std::size_t CharacterLength(std::string_view text, std::size_t i) {
  // A lead byte is 0xC0 or higher and is followed by bytes of the form 10xxxxxx; at most four
  // bytes are counted, even if more such bytes follow.
  std::size_t n = 1;
  if (static_cast<unsigned char>(text[i]) >= 0xC0) {
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80 && n < 4) ++n;
  }
  return n;
}

}  // namespace

void AdData::Reflect(engine::FieldVisitor& v) {
  v.Field("slotChar", slotChar);
  v.Field("fileName", fileName);
  v.Field("isTextureFileCached", isTextureFileCached);
  v.Field("isTextureReady", isTextureReady);
  v.Field("isInstalled", isInstalled);
  v.Field("isSelf", isSelf);
  v.Field("isActive", isActive);
  v.Field("isDownloading", isDownloading);
  v.Field("lastUpdated", lastUpdated);
  v.Field("newUpdateTime", newUpdateTime);
  v.Field("imgUrl", imgUrl);
  v.Field("adUrl", adUrl);
  v.Field("packageName", packageName);
  v.Field("adTextureId", adTextureId);
}

void AdSlotData::Reflect(engine::FieldVisitor& v) {
  v.Field("slotInt", slotInt);
  v.Field("advert", advert);
  v.Field("lastSlotId", lastSlotId);
}

void AdJsonFileData::Reflect(engine::FieldVisitor& v) { v.Field("slotInts", slotInts); }

void AdOffsets::Reflect(engine::FieldVisitor& v) {
  v.Field("slotid", slotid);
  v.Field("maxPreloadedAdOffset", maxPreloadedAdOffset);
}

// Names only the first thing missing, in the order slot id, advert address, picture address; empty
// when nothing is missing.
std::string FeedEntry::missingReason() const {
  if (!hasSlotId) return "no slotid";
  if (!adUrl) return fmt::format("no adurl for '{}'", slotId);
  if (!imgUrl) return fmt::format("no imgurl for '{}'", slotId);
  return {};
}

ParsedFeed ParseFeedBodyWithDocument(std::string_view body) {
  ParsedFeed result;
  // Looked for anywhere in the body before parsing, so a well-formed document that contains the
  // phrase is refused too.
  if (body.find("There was an error") != std::string_view::npos) {
    result.error = FeedError{"IAS JSON download error! Serverside system error!",
                             "JSON download error! Serverside system error!"};
    return result;
  }
  if (body.empty()) {
    result.error = FeedError{"IAS JSON download error! Empty JSON!", "JSON download error! Empty JSON!"};
    return result;
  }
  json document;
  try {
    document = json::parse(body);
  } catch (const json::exception& e) {
    result.error = Invalid(e.what());
    return result;
  }
  if (document.is_null()) {
    result.error = FeedError{"IAS temp advert data null!", "Temp advert data was null!"};
    return result;
  }
  if (!document.is_object()) {
    result.error = Invalid("the document is not an object");
    return result;
  }
  const auto slots = document.find("slots");
  // A missing, null or empty "slots" is one and the same error; any other type than an array gets
  // its own message below.
  if (slots == document.end() || slots->is_null() || (slots->is_array() && slots->empty())) {
    result.error = FeedError{"IAS temp advert data no slots!", "Temp advert data has no slots!"};
    return result;
  }
  if (!slots->is_array()) {
    result.error = Invalid("slots: expected an array");
    return result;
  }
  result.entries.reserve(slots->size());
  for (std::size_t i = 0; i < slots->size(); ++i) {
    const json& item = (*slots)[i];
    if (!item.is_object()) {
      result.error = Invalid(fmt::format("slots[{}]: expected an object", i));
      // One bad entry refuses the whole feed, so the entries read before it are dropped and no
      // half feed gets out.
      result.entries.clear();
      return result;
    }
    FeedEntry entry;
    std::string text;
    // Reading goes on after a wrong key and the error is tested once at the end. If "adurl" and
    // "active" are both of the wrong type, the message therefore names "active", the later one.
    entry.hasSlotId = ReadKey(item, "slotid", i, entry.slotId, result.error);
    if (ReadKey(item, "adurl", i, text, result.error)) entry.adUrl = std::move(text);
    if (ReadKey(item, "imgurl", i, text, result.error)) entry.imgUrl = std::move(text);
    ReadKey(item, "updatetime", i, entry.updateTime, result.error);
    ReadKey(item, "active", i, entry.active, result.error);
    if (result.error) {
      result.entries.clear();
      return result;
    }
    result.entries.push_back(std::move(entry));
  }
  return result;
}

namespace {

/// A reader for the common case: a well-formed feed document of plain JSON. It reads the entries
/// straight from the text, without building a document, and gives up (nullopt) at anything it
/// does not handle exactly as the document reader does: malformed text, a value of an unexpected
/// type, a number that is not a 64-bit integer, text that is not ASCII, an empty or missing
/// "slots". The document reader then reads the body again and gives its entries or its messages,
/// so every refusal keeps its exact text.
std::optional<std::vector<FeedEntry>> ReadFeedDirectly(std::string_view body) {
  detail::JsonText json(body);
  std::vector<FeedEntry> entries;
  bool haveSlots = false;
  // The last occurrence of a key counts, as in the document.
  auto entry = [&json](FeedEntry& out) {
    // Kept optional while reading, so that a later null undoes an earlier slot id just as the last
    // occurrence does in the document.
    std::optional<std::string> slotId;
    auto text = [&json](std::optional<std::string>& value) {
      if (json.Literal("null")) {
        value.reset();
        return true;
      }
      std::string read;
      if (!json.String(read)) return false;
      value = std::move(read);
      return true;
    };
    // A null number or switch reads as absent: the default.
    const bool ok = json.Object([&](const std::string& key) {
      if (key == "slotid") return text(slotId);
      if (key == "adurl") return text(out.adUrl);
      if (key == "imgurl") return text(out.imgUrl);
      if (key == "updatetime") {
        // Put back to the default first: after 7 and then a repeated key with null, the result has
        // to be 0 and not 7.
        out.updateTime = 0;
        return json.Literal("null") || json.Integer(out.updateTime);
      }
      if (key == "active") {
        out.active = false;
        return json.Literal("null") || json.Bool(out.active);
      }
      return json.SkipValue(1);
    });
    out.hasSlotId = slotId.has_value();
    if (slotId) out.slotId = std::move(*slotId);
    return ok;
  };
  const bool ok = json.Object([&](const std::string& key) {
    if (key != "slots") return json.SkipValue(0);
    // A later "slots" replaces an earlier one, as in the document; null or another type is the
    // document reader's to report.
    entries.clear();
    haveSlots = true;
    // The entry is added before it is read, and the reference to it is used only until the next
    // one is added, which may move the vector.
    return json.Array([&] { return entry(entries.emplace_back()); });
  });
  // Text after the closing brace also sends the body to the document reader, which then words the
  // refusal.
  if (!ok || !json.AtEnd() || !haveSlots || entries.empty()) return std::nullopt;
  return entries;
}

}  // namespace

ParsedFeed ParseFeedBody(std::string_view body) {
  // Both conditions repeat the document reader's first checks. Without the second, a well-formed
  // feed containing the error phrase would be accepted here although the document reader refuses
  // it.
  if (!body.empty() && body.find("There was an error") == std::string_view::npos) {
    if (std::optional<std::vector<FeedEntry>> entries = ReadFeedDirectly(body)) {
      ParsedFeed result;
      result.entries = std::move(*entries);
      return result;
    }
  }
  return ParseFeedBodyWithDocument(body);
}

// Joins all digits of the id, wherever they stand: "12a" gives 12 and so does "1a2". No digits at
// all, or a number above 2147483647, gives nullopt, which makes MergeFeed fail.
std::optional<std::int32_t> SlotNumberOf(std::string_view slotId) {
  std::string digits;
  for (char c : slotId) {
    if (c >= '0' && c <= '9') digits += c;
  }
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Exactly one lower-case letter is required; other characters are passed over. "1a" gives 'a',
// while "1ab" and "1aa" give nullopt.
std::optional<char16_t> SlotLetterOf(std::string_view slotId) {
  std::optional<char16_t> letter;
  for (char c : slotId) {
    if (c < 'a' || c > 'z') continue;
    if (letter) return std::nullopt;
    letter = static_cast<char16_t>(c);
  }
  return letter;
}

// For Google Play the package is what follows the first "id=", up to the next '&', '?' or line
// break: "details?id=com.a.b&hl=en" gives "com.a.b". An address without "id=" gives an empty name.
// For other stores the whole address serves as the name.
std::string PackageNameFrom(std::string_view adUrl, FeedStore store) {
  if (store != FeedStore::GooglePlay) return std::string(adUrl);
  const std::size_t id = adUrl.find("id=");
  if (id == std::string_view::npos) return {};
  const std::size_t begin = id + 3;
  const std::size_t end = adUrl.find_first_of("&?\n", begin);
  return std::string(adUrl.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
}

// Finds the first dot after the marker that has a usable suffix and returns it with the dot.
// "/uploads/adverts/1a.png" gives ".png". Without the marker earlier on the same line the result
// is empty, and the file name is then just the slot id.
std::string PictureSuffixFrom(std::string_view imgUrl) {
  static constexpr std::string_view kMarker = "/uploads/adverts/";
  bool afterMarker = false;  // a marker ended on this line at or before the current position
  for (std::size_t p = 0; p < imgUrl.size(); ++p) {
    if (p >= kMarker.size() && imgUrl.substr(p - kMarker.size(), kMarker.size()) == kMarker) afterMarker = true;
    const char c = imgUrl[p];
    if (c == '\n') {
      afterMarker = false;
      continue;
    }
    if (c != '.' || !afterMarker) continue;
    std::size_t k = p + 1;
    while (k < imgUrl.size() && IsPictureSuffixLetter(static_cast<unsigned char>(imgUrl[k]))) ++k;
    // One character after the letters belongs to the suffix unless it is one of the excluded ones:
    // ".mp4" is kept whole, as "mp" plus '4', while ".png?v=2" stops at '?' and falls through to
    // give ".png".
    if (k < imgUrl.size() && EndsPictureSuffix(static_cast<unsigned char>(imgUrl[k]))) {
      return std::string(imgUrl.substr(p, k - p + CharacterLength(imgUrl, k)));
    }
    // Needs at least one letter; a dot with nothing usable behind it is passed over and the search
    // goes on to the next dot.
    if (k > p + 1) return std::string(imgUrl.substr(p, k - p));
  }
  return {};
}

// A match is containment, not equality: an installed "com.a" also matches the package "com.a.b".
// Only the package name is lowered, so the entries of the list have to be lower case already.
bool IsPackageInstalled(std::string_view packageName, std::span<const std::string> installedApps) {
  std::string lower(packageName);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return std::any_of(installedApps.begin(), installedApps.end(),
                     [&](const std::string& app) { return lower.find(app) != std::string::npos; });
}

// Replaces every occurrence, not just one at the start, so an address carried inside a query is
// changed too. Text that is already https comes out unchanged, which makes repeated calls
// harmless.
std::string WithHttps(std::string_view url) {
  static constexpr std::string_view kPlain = "http://";
  std::string out;
  out.reserve(url.size() + 4);
  std::size_t from = 0;
  for (std::size_t at = url.find(kPlain); at != std::string_view::npos; at = url.find(kPlain, from)) {
    out.append(url.substr(from, at - from)).append("https://");
    from = at + kPlain.size();
  }
  out.append(url.substr(from));
  return out;
}

// Sets what follows from the entry alone; texture state and lastUpdated are left for MergeFeed.
// The addresses are stored first because the package name and file name are derived from them:
// slot id "1a" with a ".png" picture gives "1a.png".
void FillAdvert(AdData& ad, const FeedEntry& entry, const FeedContext& context) {
  if (const auto letter = SlotLetterOf(entry.slotId)) ad.slotChar = *letter;
  ad.adUrl = entry.adUrl.value_or(std::string{});
  ad.imgUrl = entry.imgUrl.value_or(std::string{});
  ad.packageName = PackageNameFrom(ad.adUrl, context.store);
  ad.fileName = entry.slotId + PictureSuffixFrom(ad.imgUrl);
  // An unknown own identifier would make every advert "this game" and hide them all.
  ad.isSelf = !context.bundleId.empty() && ad.packageName.find(context.bundleId) != std::string::npos;
  ad.isActive = entry.active;
  ad.newUpdateTime = entry.updateTime;
  ad.isInstalled = IsPackageInstalled(ad.packageName, context.installedApps);
}

BuiltFeed BuildFeed(std::span<const FeedEntry> entries, const FeedContext& context,
                    std::vector<std::string>* deviceLines) {
  // With nothing held, each slot would get a random cursor; the constant 0 and the loop below make
  // the result the same on each call.
  MergedFeed merged = MergeFeed(entries, {}, 0, context, [](std::int32_t) { return 0; }, deviceLines);
  for (AdSlotData& slot : merged.feed.slotInts) slot.lastSlotId = 0;
  return {std::move(merged.feed), std::move(merged.error)};
}

// Slots and adverts keep the order in which the feed first names them. An entry without a slot id
// is only reported and skipped, but an id whose number or letter cannot be read ends the merge
// with an error. On an error the feed still holds what was gathered so far, so callers have to
// check the error before using it.
MergedFeed MergeFeed(std::span<const FeedEntry> entries, const std::vector<AdJsonFileData>& held, int jsonFileId,
                     const FeedContext& context, const std::function<std::int32_t(std::int32_t)>& randomBelow,
                     std::vector<std::string>* deviceLines) {
  MergedFeed merged;
  auto fail = [&](std::string crash, std::string device) {
    merged.error = FeedError{std::move(crash), std::move(device)};
    return std::move(merged);
  };
  const AdJsonFileData* heldFeed = FindFeed(held, jsonFileId);
  bool randomCursors = false;
  for (const FeedEntry& entry : entries) {
    if (!entry.hasSlotId) {
      if (deviceLines) deviceLines->push_back("Missing slot parameter! " + entry.missingReason());
      continue;
    }
    const auto number = SlotNumberOf(entry.slotId);
    if (!number) {
      return fail(fmt::format("IAS failed to parse slot int from '{}'", entry.slotId),
                  fmt::format("Failed to parse slot int from '{}'", entry.slotId));
    }
    const auto letter = SlotLetterOf(entry.slotId);
    if (!letter) {
      return fail(fmt::format("IAS failed to parse slot char from '{}'", entry.slotId),
                  fmt::format("Failed to parse slot char from '{}'", entry.slotId));
    }
    // A number seen before reuses its slot, and a repeated id such as a second "1a" fills the same
    // advert again, so the later complete entry wins.
    if (SlotPosition(merged.feed, *number) < 0) merged.feed.slotInts.push_back(AdSlotData{*number, {}, 0});
    const int slotIndex = SlotPosition(merged.feed, *number);
    if (slotIndex < 0) return fail("IAS failed to get slotDataIndex", "Failed to get slotDataIndex!");
    // Good for this round only, since a new slot in a later round may move the vector.
    AdSlotData& slot = merged.feed.slotInts[static_cast<std::size_t>(slotIndex)];
    if (AdvertPosition(slot, *letter) < 0) {
      AdData ad;
      ad.slotChar = *letter;
      slot.advert.push_back(std::move(ad));
    }
    const int adIndex = AdvertPosition(slot, *letter);
    if (adIndex < 0) {
      const char shown = static_cast<char>(*letter);
      return fail(fmt::format("IAS failed to get slotAdIndex, could not find {}, {}", *number, shown),
                  fmt::format("Failed to get slotAdIndex! Could not find {}, {}", *number, shown));
    }
    // Held slots are matched by position, not by number: index 1 needs at least two held slots.
    // After a change of order the held data can be another slot's, which is why the picture
    // addresses are compared further down.
    const AdSlotData* heldSlot = heldFeed && heldFeed->slotInts.size() >= static_cast<std::size_t>(slotIndex) + 1
                                     ? &heldFeed->slotInts[static_cast<std::size_t>(slotIndex)]
                                     : nullptr;
    if (heldSlot) {
      slot.lastSlotId = heldSlot->lastSlotId;
    } else {
      // A single slot without a held counterpart is enough to draw new cursors for all slots,
      // including those that have just taken over a held one.
      randomCursors = true;
    }
    // The advert was added above with its letter, so an incomplete entry still takes up its place
    // and the indices of the adverts after it do not shift.
    if (!entry.complete()) {
      if (deviceLines) deviceLines->push_back("Missing slot parameter! " + entry.missingReason());
      continue;
    }
    AdData& ad = slot.advert[static_cast<std::size_t>(adIndex)];
    FillAdvert(ad, entry, context);
    const AdData* heldAd = heldSlot && heldSlot->advert.size() > static_cast<std::size_t>(adIndex)
                               ? &heldSlot->advert[static_cast<std::size_t>(adIndex)]
                               : nullptr;
    // A held picture of another address is another advert's, whatever the times say.
    if (heldAd && heldAd->newUpdateTime != 0 && heldAd->newUpdateTime >= entry.updateTime &&
        WithHttps(heldAd->imgUrl) == WithHttps(ad.imgUrl)) {
      // With a held time of 100, entry times of 100 and below keep the picture state and 101 asks
      // for a refresh. A held time of 0 counts as not known and refreshes too. Comparing both
      // addresses as https keeps a mere change of scheme from looking like a new picture.
      ad.adTextureId = heldAd->adTextureId;
      ad.isTextureReady = heldAd->isTextureReady;
      ad.lastUpdated = heldAd->lastUpdated;
      ad.isTextureFileCached = heldAd->isTextureFileCached;
      ad.isDownloading = heldAd->isDownloading;
    } else {
      merged.needsRefresh = true;
    }
  }
  // Done after the loop because the advert counts are final only then. A slot with three adverts
  // calls randomBelow(2); with one advert there is nothing to choose and the cursor is 0.
  if (randomCursors) {
    for (AdSlotData& slot : merged.feed.slotInts) {
      const auto n = static_cast<std::int32_t>(slot.advert.size());
      slot.lastSlotId = n > 1 ? randomBelow(n - 1) : 0;
    }
  }
  return merged;
}

// Changes the two addresses in place and nothing derived from them. MergeFeed compares picture
// addresses as https, so rewritten held feeds still match.
void RewriteToHttps(std::vector<AdJsonFileData>& feeds) {
  for (AdJsonFileData& feed : feeds) {
    for (AdSlotData& slot : feed.slotInts) {
      for (AdData& ad : slot.advert) {
        ad.imgUrl = WithHttps(ad.imgUrl);
        ad.adUrl = WithHttps(ad.adUrl);
      }
    }
  }
}

// The id is a plain index into the vector. Out of range, negative included, gives nullptr, and the
// pointer is good only until the vector changes.
const AdJsonFileData* FindFeed(const std::vector<AdJsonFileData>& feeds, int jsonFileId) {
  if (jsonFileId < 0 || static_cast<std::size_t>(jsonFileId) >= feeds.size()) return nullptr;
  return &feeds[static_cast<std::size_t>(jsonFileId)];
}

// nullptr covers both an unknown feed and a slot that the feed does not have.
const AdSlotData* FindSlot(const std::vector<AdJsonFileData>& feeds, int jsonFileId, std::int32_t slotInt) {
  const AdJsonFileData* feed = FindFeed(feeds, jsonFileId);
  if (!feed) return nullptr;
  const int at = SlotPosition(*feed, slotInt);
  return at < 0 ? nullptr : &feed->slotInts[static_cast<std::size_t>(at)];
}

AdSlotData* FindSlot(std::vector<AdJsonFileData>& feeds, int jsonFileId, std::int32_t slotInt) {
  // as_const picks the const overload; without it this function would call itself. Casting the
  // const away is allowed because the caller's vector is not const.
  return const_cast<AdSlotData*>(FindSlot(std::as_const(feeds), jsonFileId, slotInt));
}

const AdData* FindAdvert(const AdSlotData& slot, char16_t slotChar) {
  const int at = AdvertPosition(slot, slotChar);
  return at < 0 ? nullptr : &slot.advert[static_cast<std::size_t>(at)];
}

AdData* FindAdvert(AdSlotData& slot, char16_t slotChar) {
  return const_cast<AdData*>(FindAdvert(std::as_const(slot), slotChar));
}

// Returns the index, or -1 when the number is not there; MergeFeed relies on this to decide
// whether to add a slot.
int SlotPosition(const AdJsonFileData& feed, std::int32_t slotInt) {
  for (std::size_t i = 0; i < feed.slotInts.size(); ++i) {
    if (feed.slotInts[i].slotInt == slotInt) return static_cast<int>(i);
  }
  return -1;
}

int AdvertPosition(const AdSlotData& slot, char16_t slotChar) {
  for (std::size_t i = 0; i < slot.advert.size(); ++i) {
    if (slot.advert[i].slotChar == slotChar) return static_cast<int>(i);
  }
  return -1;
}

// The first entry for a slot counts, and a slot that is not listed has depth 0.
std::int32_t PreloadDepth(std::span<const AdOffsets> offsets, std::int32_t slotInt) {
  for (const AdOffsets& o : offsets) {
    if (o.slotid == slotInt) return o.maxPreloadedAdOffset;
  }
  return 0;
}

std::vector<AdOffsets> DefaultMaxOffsetAds() { return {{1, 3}, {2, 0}}; }

}  // namespace tg
