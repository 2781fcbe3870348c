#pragma once
// The saved copy of the house-advert data ("IASAdvertData" in the preference store), so that the
// next start can show adverts before the network answers. The text is Base64 of a versioned JSON
// document; docs/house-advert-data-format.md describes it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crosspromo/AdFeed.h"

namespace tg {

/// The version this build writes; every earlier version stays readable.
inline constexpr int kAdSnapshotVersion = 1;

/// The data as it is saved: "https://" everywhere, and no picture held (adTextureId -1, not
/// ready, not downloading, lastUpdated 0), so that the next start loads every picture again
/// (from its cache file where one is recorded).
std::vector<AdJsonFileData> SnapshotOf(const std::vector<AdJsonFileData>& feeds);

struct EncodedSnapshot {
  std::optional<std::string> text;  // Base64
  std::string error;                // crash-report line when there is no text
};
/// Encodes SnapshotOf(feeds). Never throws.
EncodedSnapshot EncodeSnapshot(const std::vector<AdJsonFileData>& feeds);

struct DecodedSnapshot {
  std::optional<std::vector<AdJsonFileData>> feeds;
  std::string error;  // crash-report line ("IAS data corrupt - ..." or "IAS decode fail - ...")
  bool operator==(const DecodedSnapshot&) const = default;
};
/// Reads a saved text back. Malformed Base64, a document that is not this format, and a version
/// newer than this build's are errors, never a crash. Never throws.
/// The data this format's writer makes is read straight from the text; anything else goes through
/// DecodeSnapshotWithDocument, so both give the same records and messages.
DecodedSnapshot DecodeSnapshot(std::string_view text);
/// The same through the JSON library's document: the reference that DecodeSnapshot agrees with.
DecodedSnapshot DecodeSnapshotWithDocument(std::string_view text);

}  // namespace tg
