// Feeds arbitrary bytes to the house-advert feed checks and builder, for every store. Both feed
// readers must agree on a body; it must be either refused with both log texts, or give entries
// that build into slots whose numbers and letters come from their slot ids, each slot and letter
// once; the text rules must never read outside their input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crosspromo/AdFeed.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void Check(std::string_view body, tg::FeedStore store) {
  const tg::ParsedFeed parsed = tg::ParseFeedBody(body);
  // The direct reader and the document reader agree on every body, refusals and texts included.
  Require(parsed == tg::ParseFeedBodyWithDocument(body));
  if (parsed.error) {
    Require(parsed.error->crashReport.starts_with("IAS ") && !parsed.error->device.empty());
    Require(parsed.entries.empty());
    return;
  }
  Require(!parsed.entries.empty());
  const tg::FeedContext context{store, "com.zelvo.trucks", {"com.zelvo.truck", "com.rodovidirezu.a"}};
  const tg::BuiltFeed built = tg::BuildFeed(parsed.entries, context);
  if (built.error) {
    Require(built.error->crashReport.starts_with("IAS failed to parse slot "));
    return;
  }
  for (std::size_t s = 0; s < built.feed.slotInts.size(); ++s) {
    const tg::AdSlotData& slot = built.feed.slotInts[s];
    Require(tg::SlotPosition(built.feed, slot.slotInt) == static_cast<int>(s));
    for (std::size_t a = 0; a < slot.advert.size(); ++a) {
      const tg::AdData& ad = slot.advert[a];
      Require(ad.slotChar >= u'a' && ad.slotChar <= u'z');
      Require(tg::AdvertPosition(slot, ad.slotChar) == static_cast<int>(a));
      Require(ad.adTextureId == -1 && !ad.isTextureReady && ad.lastUpdated == 0);
      if (store != tg::FeedStore::GooglePlay) Require(ad.packageName == ad.adUrl);
      Require(tg::WithHttps(ad.imgUrl).find("http://") == std::string::npos);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes, tg::FeedStore::GooglePlay);
  Check(bytes, tg::FeedStore::AmazonAppStore);
  // The text rules on their own, over the raw bytes as an address.
  const std::string suffix = tg::PictureSuffixFrom(bytes);
  Require(suffix.empty() || (suffix.front() == '.' && bytes.find(suffix) != std::string_view::npos));
  const std::string package = tg::PackageNameFrom(bytes, tg::FeedStore::GooglePlay);
  Require(package.empty() || bytes.find(package) != std::string_view::npos);
  return 0;
}
