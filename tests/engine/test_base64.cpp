// Base64 encoding and strict decoding.
#include <gtest/gtest.h>

#include "engine/Base64.h"

namespace engine {
namespace {

// Checks the Base64 codec in both directions: known texts against their padded encodings, each
// byte value through a round trip, and malformed strings that must give no result.
TEST(Base64Test, EncodesTheStandardAlphabetWithPadding) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}, {"\xfb\xef", "++8="}};
  for (auto [plain, encoded] : cases) {
    EXPECT_EQ(base64::Encode(std::string_view(plain)), encoded);
    auto back = base64::Decode(encoded);
    ASSERT_TRUE(back) << encoded;
    EXPECT_EQ(std::string(back->begin(), back->end()), plain);
  }
}

TEST(Base64Test, RoundTripsEveryByte) {
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  // Lengths 1, 2 and 3 end in two padding signs, one and none; 256 leaves one byte after 85 groups
  // of three.
  for (std::size_t n : {0u, 1u, 2u, 3u, 255u, 256u}) {
    std::span<const std::uint8_t> part(all.data(), n);
    auto back = base64::Decode(base64::Encode(part));
    // Length 0 must also give a result, an empty vector, which differs from the empty optional of
    // a refusal.
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, std::vector<std::uint8_t>(part.begin(), part.end()));
  }
}

TEST(Base64Test, MalformedInputIsRejected) {
  for (const char* bad : {"Zg=", "Zg", "Z", "Zm9v!A==", "Zm 9v", " Zm9v", "Zm9v\n", "Zg==Zg==", "=Zg=", "Z===",
                          "Zm9v===", "Zg-_", "\xc3\xa9\xc3\xa9"})
    EXPECT_FALSE(base64::Decode(bad)) << bad;
}

}  // namespace
}  // namespace engine
