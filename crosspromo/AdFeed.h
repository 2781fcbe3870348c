#pragma once
// The house-advert feed: the JSON document the studio's servers publish ("/ad/<n>.json"), the
// checks a download must pass before anything of it is used, and the records that the manager
// keeps per feed, slot and advert.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Reflection.h"

namespace tg {

/// The store this build belongs to, as far as the feed cares: only Google Play builds read a
/// package name out of the tap address. Same members and values as the store identity's.
enum class FeedStore { GooglePlay = 1, AmazonAppStore = 2, Portal = 3 };

/// Device class; selects the feed variant.
enum class Platform { Standard = 0, TV = 1 };

/// One advert of one slot.
struct AdData {
  char16_t slotChar = 0;
  std::string fileName;  // cached picture's name without the "IAS_" prefix
  bool isTextureFileCached = false;
  bool isTextureReady = false;
  bool isInstalled = false;
  bool isSelf = false;
  bool isActive = false;
  bool isDownloading = false;
  std::int64_t lastUpdated = 0;
  std::int64_t newUpdateTime = 0;
  std::string imgUrl;
  std::string adUrl;
  std::string packageName;
  std::int32_t adTextureId = -1;

  bool operator==(const AdData&) const = default;
  void Reflect(engine::FieldVisitor& v);
};

/// One slot of one feed.
struct AdSlotData {
  std::int32_t slotInt = 0;
  std::vector<AdData> advert;
  std::int32_t lastSlotId = 0;  // rotation cursor

  bool operator==(const AdSlotData&) const = default;
  void Reflect(engine::FieldVisitor& v);
};

/// One feed; its position in the manager's list is its jsonFileId.
struct AdJsonFileData {
  std::vector<AdSlotData> slotInts;

  bool operator==(const AdJsonFileData&) const = default;
  void Reflect(engine::FieldVisitor& v);
};

/// How far ahead a slot preloads its pictures.
struct AdOffsets {
  std::int32_t slotid = 0;
  std::int32_t maxPreloadedAdOffset = 0;
  void Reflect(engine::FieldVisitor& v);
};

/// Why a download was refused: the line for the crash-report log and the one for the device log
/// (written only with the manager's detailed logging).
struct FeedError {
  std::string crashReport;
  std::string device;
  bool operator==(const FeedError&) const = default;
};

/// One entry of "slots" as read from the wire. An entry without "slotid", "adurl" or "imgurl"
/// is incomplete: it is skipped, but when its slot id was read, its slot and an inactive advert
/// with its letter are still kept.
struct FeedEntry {
  bool hasSlotId = false;
  std::string slotId;
  std::optional<std::string> adUrl;
  std::optional<std::string> imgUrl;
  std::int64_t updateTime = 0;
  bool active = false;

  bool complete() const { return hasSlotId && adUrl && imgUrl; }
  bool operator==(const FeedEntry&) const = default;
  /// Why the entry is incomplete ("" when it is complete).
  std::string missingReason() const;
};

/// A checked feed body: the entries in order, or the reason the whole download is refused.
struct ParsedFeed {
  std::vector<FeedEntry> entries;
  std::optional<FeedError> error;
  bool operator==(const ParsedFeed&) const = default;
};

/// Checks and reads a downloaded feed body (error pages, empty bodies, malformed JSON, documents
/// without slots). Never throws. A well-formed plain feed is read straight from the text; anything
/// else goes through ParseFeedBodyWithDocument, so both give the same entries and messages.
ParsedFeed ParseFeedBody(std::string_view body);
/// The same through the JSON library's document: the reference that ParseFeedBody agrees with.
ParsedFeed ParseFeedBodyWithDocument(std::string_view body);

/// The slot number of a slot id: its digits, as a 32-bit signed number ("A1b" -> 1).
std::optional<std::int32_t> SlotNumberOf(std::string_view slotId);
/// The advert letter of a slot id: its one lower-case letter a-z ("12c" -> 'c'); none when
/// there is not exactly one.
std::optional<char16_t> SlotLetterOf(std::string_view slotId);

/// The promoted game's package name: on Google Play builds what follows the first "id=" up to
/// "&", "?" or the end of the line; on every other store the whole tap address.
std::string PackageNameFrom(std::string_view adUrl, FeedStore store);
/// The picture's file-name suffix ("/uploads/adverts/banner.jpg?v=3" -> ".jpg"): a dot after
/// "/uploads/adverts/" on the same line, letters of the range A-z, and one more character that
/// is none of ( ? | " (the last letter when nothing else follows). "" without one.
std::string PictureSuffixFrom(std::string_view imgUrl);
/// The installed-package test: the lower-cased package name contains one of the installed
/// (lower-cased) package names.
bool IsPackageInstalled(std::string_view packageName, std::span<const std::string> installedApps);
/// Every "http://" of `url` as "https://": the feed's addresses are never fetched in the clear.
std::string WithHttps(std::string_view url);

/// What the feed needs to know about this build and device.
struct FeedContext {
  FeedStore store = FeedStore::GooglePlay;
  std::string bundleId;                    // this game's package identifier
  std::vector<std::string> installedApps;  // lower-cased
};

/// Fills the fields an entry gives (letter, file name, package name, isSelf, isActive, the two
/// addresses, newUpdateTime, isInstalled); everything else of `ad` is left as it is.
void FillAdvert(AdData& ad, const FeedEntry& entry, const FeedContext& context);

/// A feed made from a checked body, without any earlier data to merge with (every advert's
/// picture state is that of a new record, every cursor 0). Stops at the first entry whose slot
/// id has no number or not exactly one letter, with that error. Detailed-logging lines (skipped
/// entries) are appended to `deviceLines` when given.
struct BuiltFeed {
  AdJsonFileData feed;
  std::optional<FeedError> error;
};
BuiltFeed BuildFeed(std::span<const FeedEntry> entries, const FeedContext& context,
                    std::vector<std::string>* deviceLines = nullptr);

/// A downloaded feed merged with the data in force (`held`, the manager's list of feeds) as a
/// download does before committing it:
/// - a slot keeps the rotation cursor of the held slot at the same position; when the held data
///   has no such slot, every slot of the new feed gets a cursor from `randomBelow(n - 1)`
///   (0 <= cursor < n - 1 for a slot of n adverts; 0 for a slot of one advert);
/// - an advert keeps the picture state (texture, ready, lastUpdated, cached, downloading) of the
///   held advert at the same feed, slot position and advert position when that one's
///   newUpdateTime is not 0 and not older than the entry's "updatetime" and its picture address
///   is the same (http and https alike); otherwise the feed needs a refresh. Positions decide,
///   not letters: an advert that moves is new.
/// Stops at the first entry whose slot id has no number or not exactly one letter.
struct MergedFeed {
  AdJsonFileData feed;
  bool needsRefresh = false;
  std::optional<FeedError> error;
};
MergedFeed MergeFeed(std::span<const FeedEntry> entries, const std::vector<AdJsonFileData>& held, int jsonFileId,
                     const FeedContext& context, const std::function<std::int32_t(std::int32_t)>& randomBelow,
                     std::vector<std::string>* deviceLines = nullptr);

/// Rewrites every picture and tap address of the feeds to "https://", as a download is committed.
void RewriteToHttps(std::vector<AdJsonFileData>& feeds);

// Lookups (linear, first match wins).
const AdJsonFileData* FindFeed(const std::vector<AdJsonFileData>& feeds, int jsonFileId);
const AdSlotData* FindSlot(const std::vector<AdJsonFileData>& feeds, int jsonFileId, std::int32_t slotInt);
AdSlotData* FindSlot(std::vector<AdJsonFileData>& feeds, int jsonFileId, std::int32_t slotInt);
const AdData* FindAdvert(const AdSlotData& slot, char16_t slotChar);
AdData* FindAdvert(AdSlotData& slot, char16_t slotChar);
/// Index of the first slot with that number; -1 when absent.
int SlotPosition(const AdJsonFileData& feed, std::int32_t slotInt);
/// Index of the first advert with that letter; -1 when absent.
int AdvertPosition(const AdSlotData& slot, char16_t slotChar);
/// The preload depth of a slot: the first entry for it, else 0.
std::int32_t PreloadDepth(std::span<const AdOffsets> offsets, std::int32_t slotInt);
/// The manager's default preload depths: slot 1 -> 3, slot 2 -> 0.
std::vector<AdOffsets> DefaultMaxOffsetAds();

}  // namespace tg
