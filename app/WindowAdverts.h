#pragma once
// What the simulated advertising network has on screen, drawn over the game in the window: the
// full-screen advert as a panel covering everything, with its close button (and, for a rewarded
// format, a button that watches it to the end), and each visible banner as a labelled rectangle
// where it is anchored. The headless host has no screen and draws none of it.
#include <vector>

#include <glm/vec2.hpp>

#include "engine/gfx/DrawLists.h"
#include "sdk/ads/SimulatedNetwork.h"

namespace app {

/// What drawing the adverts keeps from frame to frame, so that a frame allocates nothing once
/// the storage has grown.
struct AdvertDrawing {
  std::vector<sdk::ads::BannerViewInfo> banners;
};

/// Adds the adverts on screen now to the frame, over the UI.
void AddAdverts(engine::gfx::FrameBuilder& builder, int width, int height, AdvertDrawing& kept);

/// A click at `pixel` while a full-screen advert is up: its close button closes it, its watch
/// button watches it, anywhere else does nothing. True when the advert took the click (the
/// game under the panel gets none).
bool ClickAdvert(glm::vec2 pixel, int width, int height);

}  // namespace app
