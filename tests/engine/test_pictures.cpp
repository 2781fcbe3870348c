// Pictures: PNG and JPEG decoding to RGBA, the size limit checked before decoding, and the
// error values for what cannot be shown.
#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "engine/render/Texture2D.h"
#include "engine/ui/UISprite.h"
#include "tests/support/TestPictures.h"

namespace engine {
namespace {

TEST(PictureTest, PngDecodesToTheSamePixels) {
  auto pixels = testsupport::PatternPixels(37, 21);
  DecodedPicture p = DecodePicture(testsupport::EncodePng(37, 21, pixels));
  ASSERT_TRUE(p) << p.error;
  EXPECT_EQ(p.texture->width(), 37);
  EXPECT_EQ(p.texture->height(), 21);
  EXPECT_EQ(p.texture->pixels(), pixels);
  // The packed value holds red in the top byte and alpha in the lowest: at x = 5, y = 3 it is red
  // 5, green 3, blue 5 ^ 3 = 6 and alpha 255, so 0x050306FF.
  EXPECT_EQ(p.texture->PixelAt(5, 3), (5u << 24) | (3u << 16) | ((5u ^ 3u) << 8) | 255u);
  EXPECT_EQ(p.texture->PixelAt(37, 0), 0u) << "outside the picture";
}

TEST(PictureTest, JpegDecodesCloseToThePixels) {
  std::vector<std::uint8_t> grey(16 * 16 * 4, 128);
  // Every fourth byte from index 3 is alpha. JPEG carries no alpha, so the decoder has to fill in
  // 255 itself.
  for (std::size_t i = 3; i < grey.size(); i += 4) grey[i] = 255;
  DecodedPicture p = DecodePicture(testsupport::EncodeJpeg(16, 16, grey));
  ASSERT_TRUE(p) << p.error;
  EXPECT_EQ(p.texture->width(), 16);
  // JPEG is lossy, so a colour byte may land up to 3 away from 128; a byte of 255 is taken as
  // alpha.
  for (std::uint8_t v : p.texture->pixels()) EXPECT_NEAR(v, v == 255 ? 255 : 128, 3);
}

TEST(PictureTest, TheSizeLimitIsCheckedOnTheHeader) {
  auto png = testsupport::EncodePng(64, 32, testsupport::PatternPixels(64, 32));
  // The limits are inclusive: 64 x 32 passes at exactly 64 x 32 and fails once either side is one
  // less.
  EXPECT_TRUE(DecodePicture(png, {64, 32}));
  for (PictureLimits tight : {PictureLimits{63, 32}, PictureLimits{64, 31}}) {
    DecodedPicture p = DecodePicture(png, tight);
    EXPECT_FALSE(p);
    EXPECT_NE(p.error.find("exceeds the limit"), std::string::npos) << p.error;
  }
  // A header that claims 16000 x 16000 pixels with no pixel data: refused before any decoding.
  std::vector<std::uint8_t> liar(png.begin(), png.begin() + 33);
  // The 33 bytes kept are the 8-byte signature and the 25-byte IHDR chunk. Width starts at byte 16
  // and height at byte 20, both big-endian, and 0x3E80 is 16000.
  for (int i : {16, 20}) {
    liar[i] = 0;
    liar[i + 1] = 0;
    liar[i + 2] = 0x3E;
    liar[i + 3] = 0x80;
  }
  DecodedPicture p = DecodePicture(liar);
  EXPECT_FALSE(p);
  EXPECT_NE(p.error.find("16000x16000"), std::string::npos) << p.error;
}

TEST(PictureTest, WhatCannotBeShownIsAnErrorValue) {
  auto png = testsupport::EncodePng(32, 32, testsupport::PatternPixels(32, 32));
  auto jpeg = testsupport::EncodeJpeg(32, 32, testsupport::PatternPixels(32, 32));
  std::vector<std::uint8_t> cutPng(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
  std::vector<std::uint8_t> cutJpeg(jpeg.begin(), jpeg.begin() + 40);
  std::vector<std::uint8_t> garbledPng = png;
  // The signature and header end at byte 33 and stay intact, so the failure has to come from the
  // data after them.
  for (std::size_t i = 40; i < garbledPng.size(); ++i) garbledPng[i] ^= 0x5A;
  std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
  std::vector<std::uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
  std::vector<std::uint8_t> empty;
  std::vector<std::uint8_t> text = {'<', 'h', 't', 'm', 'l', '>'};
  for (const auto* bytes : {&cutPng, &cutJpeg, &garbledPng, &gif, &bmp, &empty, &text}) {
    DecodedPicture p = DecodePicture(*bytes);
    EXPECT_FALSE(p);
    EXPECT_FALSE(p.error.empty());
  }
}

TEST(PictureTest, ATextureWidgetShowsADecodedPicture) {
  Engine eng;
  auto* widget = eng.CreateGameObject("Advert")->AddComponent<UITexture>();
  EXPECT_EQ(widget->mainTexture, nullptr);
  // The decoded picture is a temporary that ends with this statement, so the width read below
  // relies on the texture outliving it.
  widget->mainTexture = DecodePicture(testsupport::EncodePng(8, 4, testsupport::PatternPixels(8, 4))).texture;
  ASSERT_NE(widget->mainTexture, nullptr);
  EXPECT_EQ(widget->mainTexture->width(), 8);
}

}  // namespace
}  // namespace engine
