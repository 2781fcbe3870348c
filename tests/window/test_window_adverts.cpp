// The simulated network's adverts as a person sees them in the window: banners where they are
// anchored, and the full-screen panel with its close button.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "WindowTest.h"
#include "app/WindowHost.h"
#include "sdk/ads/SimulatedNetwork.h"

namespace {

bool Yellow(glm::vec3 c) { return c.r > 200 && c.g > 170 && c.b < 120; }
bool Dark(glm::vec3 c) { return c.r < 40 && c.g < 40 && c.b < 45; }

// Every load fills quickly, whatever the packaged settings say.
constexpr const char* kFastAds = "ads fill all yes\nads delay 0.2\n";

TEST(WindowAdverts, BannerDrawnAtItsAnchor) {
  const auto run = windowtest::RunWindow("banner", std::string("tap BPrivacyContinue\n") + kFastAds +
                                                       "wait 2\nadvert LoadBannerAd BANNER Bottom true 0\nwait 1\n"
                                                       "expect ads banner \"anchor=Bottom visible=true loaded=true\"\n");
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_EQ(run.picture.width, 640) << "no screenshot at " << run.screenshot;
  const windowtest::Image& img = run.picture;
  // A strip along the bottom edge, centred; nothing of it at the top or in the bottom corners.
  EXPECT_GT(img.Share(300, 352, 340, 360, Yellow), 0.6);
  EXPECT_LT(img.Share(300, 0, 340, 8, Yellow), 0.1);
  EXPECT_LT(img.Share(0, 352, 20, 360, Yellow), 0.1);
}

TEST(WindowAdverts, FullScreenPanelCoversTheScreenUntilClosed) {
  const auto data = std::filesystem::temp_directory_path() / "truckgame-window-adverts";
  std::filesystem::remove_all(data);
  std::filesystem::create_directories(data);
  app::WindowHost host(windowtest::SmallWindow(data));
  std::string error;
  if (!host.Open(error)) GTEST_SKIP() << error;
  std::istringstream script(std::string("tap BPrivacyContinue\n") + kFastAds +
                            "wait 3\nadvert ShowInterstitialAd false 0\nwait 1\nexpect ads screen interstitial\n");
  std::ostringstream out;
  ASSERT_EQ(host.RunScript(script, out), 0) << out.str();

  const auto shot = data / "shot.png";
  auto picture = [&] {
    windowtest::Image img;
    std::string why;
    EXPECT_TRUE(host.Screenshot(shot, why)) << why;
    EXPECT_TRUE(img.Load(shot));
    return img;
  };
  // Dark from edge to edge, the menu gone under it; the title and the close button are small.
  EXPECT_GT(picture().Share(0, 0, 640, 360, Dark), 0.85);

  // The close button in the top right corner.
  windowtest::PushClick({611, 29});
  for (int i = 0; i < 30; ++i) host.Frame(1.0 / 60.0);
  EXPECT_FALSE(sdk::ads::SimulatedNetwork::OnScreen().has_value());
  EXPECT_LT(picture().Share(0, 0, 640, 360, Dark), 0.5);
  std::filesystem::remove_all(data);
}

}  // namespace
