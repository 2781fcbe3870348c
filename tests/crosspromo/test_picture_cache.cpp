// The advert picture cache: names from feed data never leave the data directory, pictures are
// replaced whole, and a cached file that does not decode is removed so it is fetched again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crosspromo/AdFeed.h"
#include "crosspromo/PictureCache.h"
#include "engine/Log.h"
#include "engine/persist/TempDirectory.h"
#include "tests/support/TestPictures.h"

namespace tg {
namespace {

namespace fs = std::filesystem;

// Checks PictureCache by what its calls return and by what they leave on disk in scratch
// directories. Png supplies encoded bytes to store, and Contents lists a directory tree so a test
// can compare it as a whole. The name rules are tried on CacheFileName alone first, then on names
// that FillAdvert builds from feed entries and hands to PathFor, Store and Load. The later tests
// store or plant files under the IAS_ prefix and check which load status comes back.
std::vector<std::uint8_t> Png(int w = 4, int h = 3) {
  return testsupport::EncodePng(w, h, testsupport::PatternPixels(w, h));
}

// Directories are listed as well as files, with paths relative to dir. Iteration order is
// unspecified, so the result is sorted before it can be compared with a fixed list.
std::vector<fs::path> Contents(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) found.push_back(e.path().lexically_relative(dir));
  std::sort(found.begin(), found.end());
  return found;
}

TEST(PictureCache, OnlyConservativeNamesReachTheFileSystem) {
  struct Case {
    std::string fileName;
    bool accepted;
  };
  // The length limit counts the four characters of the IAS_ prefix: a name of limit - 4 fills it
  // exactly, and limit - 3 is one too long. The name with an embedded NUL is built with its
  // length, 7, since a plain literal would end at "1a".
  const std::vector<Case> cases = {
      {"1a.png", true},
      {"A1b", true},
      {"12c.jpeg", true},
      {"1a.p_g-x", true},
      {std::string(kMaxCacheFileNameLength - 4, 'x'), true},
      {std::string(kMaxCacheFileNameLength - 3, 'x'), false},
      {std::string(5000, 'a'), false},
      {"", false},
      {"../1a.png", false},
      {"..", false},
      {"1a/../../x.png", false},
      {"/etc/passwd", false},
      {"1a.png/", false},
      {"a\\..\\b.png", false},
      {std::string("1a\0.png", 7), false},
      {"1a .png", false},
      {"1a\n.png", false},
      {"1a.png\xc3\xa9", false},
      {"1a:x.png", false},
      {"1a.png.tmp", false},  // would collide with the temp file of IAS_1a.png
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.fileName));
    std::string why;
    const auto name = CacheFileName(c.fileName, &why);
    EXPECT_EQ(name.has_value(), c.accepted) << why;
    // EXPECT_EQ lets the test go on after a mismatch, so the optional is checked again before it
    // is dereferenced.
    if (name) {
      EXPECT_EQ(*name, "IAS_" + c.fileName);
    } else {
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST(PictureCache, FeedDataThatWouldEscapeIsLoggedAndSkipped) {
  engine::persist::TempDirectory root("ias-cache");
  // The cache sits one level below the scratch root, so a name that climbs out of it by one "../"
  // still lands where the listing of the root will show it.
  const fs::path data = root.path() / "data";
  fs::create_directories(data);
  const PictureCache cache(data);
  const std::vector<std::string> slotIds = {"../1a", "/1a", "..\\1a", std::string("1\0a", 3),
                                            std::string(300, '1') + "a", "1a/"};
  for (const std::string& slotId : slotIds) {
    SCOPED_TRACE(testing::PrintToString(slotId));
    // The picture address is well formed here; what makes the file name unacceptable comes from
    // the slot id.
    FeedEntry entry{true, slotId, "market://details?id=com.a", "https://h/uploads/adverts/a.png", 1, true};
    AdData ad;
    FillAdvert(ad, entry, {FeedStore::GooglePlay, "com.me", {}});
    // The refusals in this loop share one label, so without a fresh mark the line from an earlier
    // slot id would satisfy the check for a later one.
    const std::size_t mark = engine::CrashReportLog().Size();
    EXPECT_FALSE(cache.PathFor(ad.fileName, "slot 1a"));
    EXPECT_TRUE(engine::CrashReportLog().Contains("IAS picture cache name refused for slot 1a", mark));
    std::string error;
    EXPECT_FALSE(cache.Store(ad.fileName, Png(), error));
    EXPECT_EQ(cache.Load(ad.fileName, "slot 1a").status, PictureCache::LoadStatus::Unsafe);
  }
  // A suffix that ends in a separator ("/uploads/adverts/x.png/") is refused the same way.
  EXPECT_EQ(PictureSuffixFrom("https://h/uploads/adverts/x.png/"), ".png/");
  EXPECT_FALSE(cache.PathFor("1a.png/", "1a"));
  // Nothing was written anywhere under the root.
  EXPECT_EQ(Contents(root.path()), (std::vector<fs::path>{"data"}));
  // The log shows the bytes of a name, never raw control characters.
  const std::size_t mark = engine::CrashReportLog().Size();
  cache.PathFor(std::string("a\0\n", 3), "1a");
  const auto lines = engine::CrashReportLog().Since(mark);
  // A raw newline in the name must not split the entry. The assertion also guards the index into
  // lines below.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("a\\x00\\x0a"), std::string::npos) << lines[0].text;
}

TEST(PictureCache, StoresAndLoadsWholePictures) {
  engine::persist::TempDirectory dir("ias-cache");
  const PictureCache cache(dir.path());
  std::string error;
  ASSERT_TRUE(cache.Store("1a.png", Png(4, 3), error)) << error;
  EXPECT_TRUE(fs::exists(dir.path() / "IAS_1a.png"));
  EXPECT_FALSE(fs::exists(dir.path() / "IAS_1a.png.tmp"));

  PictureCache::Loaded loaded = cache.Load("1a.png", "1a");
  ASSERT_EQ(loaded.status, PictureCache::LoadStatus::Loaded) << loaded.error;
  EXPECT_EQ(loaded.texture->width(), 4);
  EXPECT_EQ(loaded.texture->height(), 3);

  // A newer picture replaces the old one whole; a leftover temp file from a killed write is no
  // obstacle and never read as the picture.
  std::ofstream(dir.path() / "IAS_1a.png.tmp") << "torn";
  ASSERT_TRUE(cache.Store("1a.png", Png(6, 2), error)) << error;
  loaded = cache.Load("1a.png", "1a");
  ASSERT_EQ(loaded.status, PictureCache::LoadStatus::Loaded);
  EXPECT_EQ(loaded.texture->width(), 6);
  // Comparing the full listing also shows that the planted temp file is gone, not just that the
  // picture exists.
  EXPECT_EQ(Contents(dir.path()), (std::vector<fs::path>{"IAS_1a.png"}));
}

TEST(PictureCache, MissingAndUndecodableFiles) {
  engine::persist::TempDirectory dir("ias-cache");
  const PictureCache cache(dir.path());
  EXPECT_EQ(cache.Load("2a.png", "2a").status, PictureCache::LoadStatus::Missing);

  // An empty file, plain text, and a PNG cut after 20 bytes, which keeps the signature but not the
  // whole header. The temporary from Png() lives until the end of this declaration, so its pointer
  // stays valid while the string copies from it.
  const std::vector<std::string> damaged = {"", "not a picture", std::string(reinterpret_cast<const char*>(Png().data()), 20)};
  for (const std::string& bytes : damaged) {
    // The unnamed stream closes at the end of the statement, so the bytes are on disk before Load
    // opens the file.
    std::ofstream(dir.path() / "IAS_2a.png", std::ios::binary) << bytes;
    const PictureCache::Loaded loaded = cache.Load("2a.png", "2a");
    EXPECT_EQ(loaded.status, PictureCache::LoadStatus::Undecodable);
    EXPECT_FALSE(loaded.error.empty());
    EXPECT_FALSE(fs::exists(dir.path() / "IAS_2a.png")) << "an undecodable file is deleted";
    EXPECT_EQ(cache.Load("2a.png", "2a").status, PictureCache::LoadStatus::Missing);
  }

  // A picture over the size limit is not decoded and goes the same way.
  std::string error;
  ASSERT_TRUE(cache.Store("3a.png", Png(64, 8), error));
  // 64 by 8 breaks the 32 by 32 limit by its width alone; the height fits, and so would the area,
  // 512 against 1024. One side too long is enough to refuse the picture.
  EXPECT_EQ(cache.Load("3a.png", "3a", {32, 32}).status, PictureCache::LoadStatus::Undecodable);
  EXPECT_FALSE(fs::exists(dir.path() / "IAS_3a.png"));
}

TEST(PictureCache, ADirectoryInThePictureSPlaceIsNeitherReadNorReplaced) {
  engine::persist::TempDirectory dir("ias-cache");
  // The inner directory keeps IAS_4a.png from being empty, as an empty directory could be removed
  // by a plain remove call. Its survival is checked at the end.
  fs::create_directories(dir.path() / "IAS_4a.png" / "inside");
  const PictureCache cache(dir.path());
  EXPECT_EQ(cache.Load("4a.png", "4a").status, PictureCache::LoadStatus::Unreadable);
  std::string error;
  EXPECT_FALSE(cache.Store("4a.png", Png(), error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::exists(dir.path() / "IAS_4a.png" / "inside"));
}

TEST(PictureCache, AnUnwritableDirectoryIsAnError) {
  engine::persist::TempDirectory dir("ias-cache");
  // This directory is not created, and Store must report that through its result and error text
  // instead of making it.
  const PictureCache cache(dir.path() / "missing");
  std::string error;
  EXPECT_FALSE(cache.Store("1a.png", Png(), error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace tg
