/*
 * Turns the advert records into a Base64 text of versioned JSON and back. Encoding works on a copy
 * from which the state of this run's pictures is removed. Decoding first tries a reader that fills
 * the records straight from the text; when that gives up, the JSON library reads the same bytes
 * again and decides both result and message. Inside, faults in the document travel as exceptions,
 * and the public functions turn them into an error line.
 */
#include "crosspromo/AdSnapshot.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crosspromo/JsonText.h"
#include "engine/Base64.h"

namespace tg {
namespace {

using nlohmann::json;

/// A document that is not a snapshot; the message names where.
struct Malformed {
  // The type does not derive from std::exception, so it needs a catch clause of its own.
  std::string what;
};

/// Where in the document a value is ("snapshot", "feeds[0].slots[1].adverts[2]"); spelled out
/// only for a message, so reading a whole snapshot formats nothing.
struct Where {
  // A negative index means the path does not go that deep.
  int feed = -1;
  int slot = -1;
  int advert = -1;
  std::string str() const {
    if (feed < 0) return "snapshot";
    std::string out = fmt::format("feeds[{}]", feed);
    if (slot >= 0) out += fmt::format(".slots[{}]", slot);
    if (advert >= 0) out += fmt::format(".adverts[{}]", advert);
    return out;
  }
};

// The way to make a key required. The result refers into `object`, so the document must outlive
// it.
const json& Member(const json& object, const char* key, const Where& where) {
  const auto it = object.find(key);
  if (it == object.end()) throw Malformed{fmt::format("{}: no \"{}\"", where.str(), key)};
  return *it;
}

const json& Array(const json& object, const char* key, const Where& where) {
  const json& value = Member(object, key, where);
  if (!value.is_array()) throw Malformed{fmt::format("{}.{}: expected an array", where.str(), key)};
  return value;
}

// Comes before lookups in a value from the document, and hands the value back so that calls can be
// nested.
const json& Object(const json& value, const Where& where) {
  if (!value.is_object()) throw Malformed{fmt::format("{}: expected an object", where.str())};
  return value;
}

/// An optional field: absent keeps the default; present with another type is malformed.
template <typename T>
void Optional(const json& object, const char* key, const Where& where, T& out) {
  const auto it = object.find(key);
  if (it == object.end()) return;
  bool ok;
  if constexpr (std::is_same_v<T, bool>) {
    ok = it->is_boolean();
  } else if constexpr (std::is_same_v<T, std::string>) {
    ok = it->is_string();
  } else {
    // The library keeps non-negative integers as unsigned, and reading a huge one as signed would
    // wrap it to a negative number, hence a range test for each kind. For the 16-bit letter, 65535
    // passes while 65536 and -1 are refused. A number written as 1.0 is not an integer and is
    // refused too.
    ok = it->is_number_integer() &&
         (it->is_number_unsigned() ? it->template get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<T>::max())
                                   : it->template get<std::int64_t>() >= std::numeric_limits<T>::min() &&
                                         it->template get<std::int64_t>() <= std::numeric_limits<T>::max());
  }
  if (!ok) throw Malformed{fmt::format("{}.{}: wrong type or out of range", where.str(), key)};
  out = it->template get<T>();
}

// Leaves out the four picture fields that SnapshotOf resets. The letter is written as its number,
// so 'a' becomes 97.
json AdvertToJson(const AdData& ad) {
  return {{"slotChar", static_cast<std::uint32_t>(ad.slotChar)},
          {"fileName", ad.fileName},
          {"isTextureFileCached", ad.isTextureFileCached},
          {"isInstalled", ad.isInstalled},
          {"isSelf", ad.isSelf},
          {"isActive", ad.isActive},
          {"newUpdateTime", ad.newUpdateTime},
          {"imgUrl", ad.imgUrl},
          {"adUrl", ad.adUrl},
          {"packageName", ad.packageName}};
}

AdData AdvertFromJson(const json& value, const Where& where) {
  Object(value, where);
  AdData ad;
  std::uint16_t letter = 0;
  // Makes the letter required; Optional alone would accept a record without one.
  Member(value, "slotChar", where);
  Optional(value, "slotChar", where, letter);
  ad.slotChar = static_cast<char16_t>(letter);
  Optional(value, "fileName", where, ad.fileName);
  Optional(value, "isTextureFileCached", where, ad.isTextureFileCached);
  Optional(value, "isInstalled", where, ad.isInstalled);
  Optional(value, "isSelf", where, ad.isSelf);
  Optional(value, "isActive", where, ad.isActive);
  Optional(value, "newUpdateTime", where, ad.newUpdateTime);
  Optional(value, "imgUrl", where, ad.imgUrl);
  Optional(value, "adUrl", where, ad.adUrl);
  Optional(value, "packageName", where, ad.packageName);
  return ad;
}

std::vector<AdJsonFileData> FeedsFromJson(const json& document) {
  const Where top;
  Object(document, top);
  std::int32_t version = 0;
  Member(document, "version", top);
  Optional(document, "version", top, version);
  // The version is judged before the feeds are touched, so a newer document is reported as newer
  // and not as malformed.
  if (version < 1) throw Malformed{fmt::format("unknown version {}", version)};
  if (version > kAdSnapshotVersion) {
    throw Malformed{fmt::format("written by a newer version ({}, this build reads up to {})", version,
                                kAdSnapshotVersion)};
  }
  std::vector<AdJsonFileData> feeds;
  const json& feedArray = Array(document, "feeds", top);
  feeds.reserve(feedArray.size());
  for (std::size_t f = 0; f < feedArray.size(); ++f) {
    const Where feedWhere{static_cast<int>(f)};
    const json& slots = Array(Object(feedArray[f], feedWhere), "slots", feedWhere);
    // The reference stays good for this pass, because the list grows again only at the next one.
    AdJsonFileData& feed = feeds.emplace_back();
    feed.slotInts.reserve(slots.size());
    for (std::size_t s = 0; s < slots.size(); ++s) {
      const Where slotWhere{static_cast<int>(f), static_cast<int>(s)};
      const json& slotValue = Object(slots[s], slotWhere);
      AdSlotData& slot = feed.slotInts.emplace_back();
      Member(slotValue, "slotInt", slotWhere);
      Optional(slotValue, "slotInt", slotWhere, slot.slotInt);
      Optional(slotValue, "lastSlotId", slotWhere, slot.lastSlotId);
      const json& adverts = Array(slotValue, "adverts", slotWhere);
      slot.advert.reserve(adverts.size());
      for (std::size_t a = 0; a < adverts.size(); ++a) {
        slot.advert.push_back(
            AdvertFromJson(adverts[a], Where{static_cast<int>(f), static_cast<int>(s), static_cast<int>(a)}));
      }
    }
  }
  return feeds;
}

/// The saved data read straight from the text, for documents this format's writer makes (or that
/// read the same): none at anything the document reader might read differently or refuse, which
/// then reads the text again and gives its message.
std::optional<std::vector<AdJsonFileData>> ReadDirectly(std::string_view text) {
  // The lambdas below nest like the document: feeds, slots, adverts. A false from any of them
  // stops the reading, and the half-filled records are then dropped as a whole.
  detail::JsonText json(text);
  // The last occurrence of a key counts, as in the document; required keys must be there.
  auto advert = [&json](AdData& ad) {
    bool haveLetter = false;
    const bool ok = json.Object([&](const std::string& key) {
      if (key == "slotChar") {
        std::uint16_t letter = 0;
        if (!json.Integer(letter, 0, 0xFFFF)) return false;
        ad.slotChar = static_cast<char16_t>(letter);
        haveLetter = true;
        return true;
      }
      if (key == "fileName") return json.String(ad.fileName);
      if (key == "isTextureFileCached") return json.Bool(ad.isTextureFileCached);
      if (key == "isInstalled") return json.Bool(ad.isInstalled);
      if (key == "isSelf") return json.Bool(ad.isSelf);
      if (key == "isActive") return json.Bool(ad.isActive);
      if (key == "newUpdateTime") return json.Integer(ad.newUpdateTime);
      if (key == "imgUrl") return json.String(ad.imgUrl);
      if (key == "adUrl") return json.String(ad.adUrl);
      if (key == "packageName") return json.String(ad.packageName);
      return json.SkipValue(1);
    });
    // Only the letter is required; other absent keys keep the defaults of a new record, as in
    // AdvertFromJson.
    return ok && haveLetter;
  };
  auto slot = [&](AdSlotData& out) {
    bool haveNumber = false;
    bool haveAdverts = false;
    const bool ok = json.Object([&](const std::string& key) {
      if (key == "slotInt") return haveNumber = json.Integer(out.slotInt);
      if (key == "lastSlotId") return json.Integer(out.lastSlotId);
      if (key == "adverts") {
        // A repeated key starts the list afresh; without the clear, the adverts of both
        // occurrences would be joined.
        out.advert.clear();
        haveAdverts = true;
        // The new element is filled in place. Its list does not grow until the element is
        // finished, so the reference holds.
        return json.Array([&] { return advert(out.advert.emplace_back()); });
      }
      return json.SkipValue(1);
    });
    return ok && haveNumber && haveAdverts;
  };
  auto feed = [&](AdJsonFileData& out) {
    bool haveSlots = false;
    const bool ok = json.Object([&](const std::string& key) {
      if (key != "slots") return json.SkipValue(1);
      out.slotInts.clear();
      haveSlots = true;
      return json.Array([&] { return slot(out.slotInts.emplace_back()); });
    });
    return ok && haveSlots;
  };
  std::vector<AdJsonFileData> feeds;
  std::optional<std::int32_t> version;
  bool haveFeeds = false;
  const bool ok = json.Object([&](const std::string& key) {
    if (key == "version") {
      std::int32_t v = 0;
      if (!json.Integer(v)) return false;
      version = v;
      return true;
    }
    if (key != "feeds") return json.SkipValue(0);
    feeds.clear();
    haveFeeds = true;
    return json.Array([&] { return feed(feeds.emplace_back()); });
  });
  // Checked after the whole object is read, so the order of "version" and "feeds" does not matter.
  // A version out of range also gives none here, because the document reader words that error.
  if (!ok || !json.AtEnd() || !haveFeeds || !version || *version < 1 || *version > kAdSnapshotVersion) {
    return std::nullopt;
  }
  return feeds;
}

}  // namespace

std::vector<AdJsonFileData> SnapshotOf(const std::vector<AdJsonFileData>& feeds) {
  // The work is done on a copy, since the caller's records still describe pictures that are loaded
  // and on show.
  std::vector<AdJsonFileData> copy = feeds;
  RewriteToHttps(copy);
  for (AdJsonFileData& feed : copy) {
    for (AdSlotData& slot : feed.slotInts) {
      for (AdData& ad : slot.advert) {
        // The id is an index into the picture list of the running manager and would mean nothing
        // at the next start.
        ad.adTextureId = -1;
        ad.isTextureReady = false;
        ad.isDownloading = false;
        ad.lastUpdated = 0;
      }
    }
  }
  return copy;
}

EncodedSnapshot EncodeSnapshot(const std::vector<AdJsonFileData>& feeds) {
  EncodedSnapshot result;
  std::string bytes;
  try {
    json feedArray = json::array();
    // The temporary list lives until the loop ends, so the references into it are good.
    for (const AdJsonFileData& feed : SnapshotOf(feeds)) {
      json slots = json::array();
      for (const AdSlotData& slot : feed.slotInts) {
        json adverts = json::array();
        for (const AdData& ad : slot.advert) adverts.push_back(AdvertToJson(ad));
        slots.push_back({{"slotInt", slot.slotInt}, {"lastSlotId", slot.lastSlotId}, {"adverts", std::move(adverts)}});
      }
      feedArray.push_back({{"slots", std::move(slots)}});
    }
    // dump() throws on a string that is not valid UTF-8; the catch below turns that into an error
    // line, and no text is produced.
    bytes = json{{"version", kAdSnapshotVersion}, {"feeds", std::move(feedArray)}}.dump();
  } catch (const std::exception& e) {
    result.error = fmt::format("IAS encode fail - {}", e.what());
    return result;
  }
  // A separate block, so that a failure of the Base64 step gets its own message.
  try {
    result.text = engine::base64::Encode(bytes);
  } catch (const std::exception& e) {
    result.error = fmt::format("IAS mStream corrupt - {}", e.what());
  }
  return result;
}

namespace {

// Base64 comes first for both readers, so a text that fails there gives the same error either way.
// `direct` only decides whether the fast reader is tried before the library.
DecodedSnapshot Decode(std::string_view text, bool direct) {
  DecodedSnapshot result;
  const auto bytes = engine::base64::Decode(text);
  if (!bytes) {
    result.error = "IAS data corrupt - the saved text is not Base64";
    return result;
  }
  if (direct) {
    // The view borrows from `bytes`, which lives to the end of the function; the records own their
    // strings.
    if (auto feeds = ReadDirectly(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))) {
      result.feeds = std::move(feeds);
      return result;
    }
  }
  // Reached without `direct`, or when the fast reader gave up. That alone is no error: the
  // document may still be readable here, for instance with its numbers or keys in a form the fast
  // reader leaves alone.
  try {
    const json document = json::parse(bytes->begin(), bytes->end());
    result.feeds = FeedsFromJson(document);
  } catch (const Malformed& e) {
    // Faults in the document's structure arrive here, while the library's own parse errors take
    // the next clause. Both leave `feeds` empty.
    result.error = fmt::format("IAS decode fail - {}", e.what);
  } catch (const std::exception& e) {
    result.error = fmt::format("IAS decode fail - {}", e.what());
  }
  return result;
}

}  // namespace

DecodedSnapshot DecodeSnapshot(std::string_view text) { return Decode(text, true); }

DecodedSnapshot DecodeSnapshotWithDocument(std::string_view text) { return Decode(text, false); }

}  // namespace tg
