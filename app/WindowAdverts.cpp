/*
 * Draws the simulated network's adverts into the window's frame and routes clicks to them. Drawing
 * and clicking keep no advert state of their own: both ask SimulatedNetwork what is on screen at
 * the moment of the call. They also take the button rectangles from the same functions, so both
 * must be given the same window size for a click to land on the button the player sees.
 */
#include "app/WindowAdverts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "engine/Screen.h"
#include "sdk/ads/SimulatedNetwork.h"

namespace app {

using sdk::ads::AdFormat;
using sdk::ads::SimulatedNetwork;

namespace {

// In window pixels, with y growing downwards. The min edges are inside and the max edges outside.
struct Rect {
  glm::vec2 min, max;
  bool Contains(glm::vec2 p) const { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }
};

// Sized from the window's height so the buttons stay finger-sized at any window size.
Rect CloseButton(int width, int height) {
  // In a 1600 by 1000 window the side is 100 and the margin 30, giving x 1470 to 1570 and y 30 to
  // 130.
  const float s = static_cast<float>(height) * 0.1f, m = static_cast<float>(height) * 0.03f;
  const float w = static_cast<float>(width);
  return {{w - m - s, m}, {w - m, m + s}};
}

Rect WatchButton(int width, int height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  // At 1600 by 1000 this is x 480 to 1120 and y 720 to 860, well below the close button, so the
  // two never overlap.
  return {{w * 0.3f, h * 0.72f}, {w * 0.7f, h * 0.86f}};
}

// Decides both whether the watch button is drawn and whether it takes clicks.
bool Rewarded(AdFormat f) { return f == AdFormat::Rewarded || f == AdFormat::RewardedInterstitial; }

// The network gives adverts no length: the panel counts the seconds it has been up instead.
double SecondsShown() {
  // Zero when there is no opening time, and never negative even if the clock reads earlier than
  // it.
  const auto opened = SimulatedNetwork::OnScreenOpenedAt();
  return opened ? std::max(0.0, SimulatedNetwork::Now() - *opened) : 0;
}

const char* Title(AdFormat f) {
  switch (f) {
    case AdFormat::Interstitial: return "INTERSTITIAL AD";
    case AdFormat::Rewarded: return "REWARDED AD";
    case AdFormat::RewardedInterstitial: return "REWARDED INTERSTITIAL AD";
    case AdFormat::Banner: return "BANNER AD";
  }
  return "AD";
}

void AddBanners(engine::gfx::FrameBuilder& builder, int width, int height, std::vector<sdk::ads::BannerViewInfo>& banners) {
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  // Banner sizes are in the device's pixels and x/y in density-independent points; the window
  // may be a different size from the screen the game believes it has.
  const float sw = engine::Screen::width() > 0 ? static_cast<float>(engine::Screen::width()) : w;
  // An unset screen size falls back to the window's, which makes the scale 1 and avoids dividing
  // by zero.
  const float sh = engine::Screen::height() > 0 ? static_cast<float>(engine::Screen::height()) : h;
  // Pixels per density-independent point: 320 dpi gives 2, and an unset dpi counts as 160, giving
  // 1.
  const float dp = (engine::Screen::dpi() > 0 ? engine::Screen::dpi() : 160.f) / 160.f;
  const glm::vec2 scale{w / sw, h / sh};
  SimulatedNetwork::Banners(banners);
  for (const auto& b : banners) {
    if (!b.onScreen()) continue;
    const glm::vec2 size = glm::vec2(b.widthPixels, b.heightPixels) * scale;
    // Points become device pixels first, then window pixels: x 10 at 320 dpi on a 1600-wide screen
    // shown in an 800-wide window is 10 * 2 * 0.5 = 10.
    glm::vec2 at{static_cast<float>(b.x) * dp * scale.x, static_cast<float>(b.y) * dp * scale.y};
    // An anchor replaces x and y altogether.
    if (b.anchor) {
      using sdk::ads::AdPosition;
      const AdPosition a = *b.anchor;
      const bool left = a == AdPosition::TopLeft || a == AdPosition::BottomLeft;
      const bool right = a == AdPosition::TopRight || a == AdPosition::BottomRight;
      const bool top = a == AdPosition::Top || a == AdPosition::TopLeft || a == AdPosition::TopRight;
      const bool bottom = a == AdPosition::Bottom || a == AdPosition::BottomLeft || a == AdPosition::BottomRight;
      // Neither left nor right means centred, so Top and Bottom are centred across: a 320-wide
      // banner in an 800-wide window starts at 240. The vertical axis works the same way.
      at.x = left ? 0 : right ? w - size.x : (w - size.x) * 0.5f;
      at.y = top ? 0 : bottom ? h - size.y : (h - size.y) * 0.5f;
    }
    builder.AddPanel(at, at + size, {0.98f, 0.85f, 0.2f, 1});
    // Text takes 60% of the banner's height, capped at 24: a height of 30 gives 18, a height of 50
    // gives 24.
    builder.AddText("AD", at + size * 0.5f, std::min(size.y * 0.6f, 24.f), {0.1f, 0.1f, 0.1f, 1});
  }
}

}  // namespace

// Banners are added before the full-screen panel, and are added even when no such advert is up.
void AddAdverts(engine::gfx::FrameBuilder& builder, int width, int height, AdvertDrawing& kept) {
  AddBanners(builder, width, height, kept.banners);
  const auto format = SimulatedNetwork::OnScreen();
  if (!format) return;
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  builder.AddPanel({0, 0}, {w, h}, {0.06f, 0.06f, 0.08f, 1});
  const glm::vec4 white{1, 1, 1, 1};
  builder.AddText(Title(*format), {w * 0.5f, h * 0.3f}, h * 0.07f, white);
  // Counts up in whole seconds: 2.9 shows as "2 s".
  const int shown = static_cast<int>(std::floor(SecondsShown()));
  char countdown[24];
  const int length = std::snprintf(countdown, sizeof countdown, "%d s", shown);
  // snprintf returns a negative length on failure, which becomes an empty text here. The buffer
  // has room for any 32-bit int plus " s", so the length stays within it.
  builder.AddText(std::string_view(countdown, static_cast<std::size_t>(std::max(length, 0))), {w * 0.5f, h * 0.45f}, h * 0.06f, white);
  const Rect close = CloseButton(width, height);
  builder.AddPanel(close.min, close.max, {0.85f, 0.2f, 0.2f, 1});
  builder.AddText("X", (close.min + close.max) * 0.5f, (close.max.y - close.min.y) * 0.6f, white);
  if (Rewarded(*format)) {
    const Rect watch = WatchButton(width, height);
    builder.AddPanel(watch.min, watch.max, {0.2f, 0.6f, 0.25f, 1});
    builder.AddText("WATCH TO THE END", (watch.min + watch.max) * 0.5f, (watch.max.y - watch.min.y) * 0.4f, white);
  }
}

// Only a full-screen advert takes clicks; with just banners up the result is false and the click
// goes on to the game.
bool ClickAdvert(glm::vec2 pixel, int width, int height) {
  const auto format = SimulatedNetwork::OnScreen();
  if (!format) return false;
  if (CloseButton(width, height).Contains(pixel))
    SimulatedNetwork::Close();
  else if (Rewarded(*format) && WatchButton(width, height).Contains(pixel))
    SimulatedNetwork::Watch();
  // True even when this click has just closed the advert, so the same click doesn't also press
  // something in the game beneath.
  return true;
}

}  // namespace app
