// The simulated network's adverts as a person sees them in the window: banners where they are
// anchored, the full-screen panel with its close button, and house-advert pictures.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "WindowTest.h"
#include "app/WindowHost.h"
#include "engine/GameObject.h"
#include "engine/Transform.h"
#include "engine/render/Texture2D.h"
#include "engine/ui/UISprite.h"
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

// A window in this process, for what a script cannot do: clicks and widgets made by hand.
class WindowAdvertsHost : public windowtest::HostTest {
 protected:
  WindowAdvertsHost() : HostTest("adverts") {}
  std::string error;
};

TEST_F(WindowAdvertsHost, FullScreenPanelCoversTheScreenUntilClosed) {
  app::WindowHost& host = *host_;
  std::istringstream script(std::string("tap BPrivacyContinue\n") + kFastAds +
                            "wait 3\nadvert ShowInterstitialAd false 0\nwait 1\nexpect ads screen interstitial\n");
  std::ostringstream out;
  ASSERT_EQ(host.RunScript(script, out), 0) << out.str();

  const auto shot = data_ / "shot.png";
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
}

TEST_F(WindowAdvertsHost, HouseAdvertPictureDrawnAsATexture) {
  app::WindowHost& host = *host_;
  ASSERT_TRUE(host.app().LoadScene(2));
  for (int i = 0; i < 60; ++i) host.Frame(1.0 / 60.0);
  engine::GameObject* root = host.app().engine().Find("UIRoot");
  ASSERT_NE(root, nullptr);
  // A downloaded picture as the house advert shows it: magenta on the left, green on the right,
  // on a 200x100 widget at the screen's centre (100x50 in this window).
  auto* widget = host.app().engine().CreateGameObject("Picture", &root->transform())->AddComponent<engine::UITexture>();
  widget->width = 200;
  widget->height = 100;
  widget->depth = 1000;
  widget->mainTexture = std::make_shared<engine::Texture2D>(2, 1, std::vector<std::uint8_t>{255, 0, 255, 255, 0, 255, 0, 255});
  const auto shot = data_ / "shot.png";
  ASSERT_TRUE(host.Screenshot(shot, error)) << error;
  windowtest::Image img;
  ASSERT_TRUE(img.Load(shot));
  const glm::vec3 left = img.At(300, 180), right = img.At(340, 180);
  EXPECT_GT(left.r, 180) << "magenta at the left";
  EXPECT_LT(left.g, 90);
  EXPECT_GT(left.b, 180);
  EXPECT_GT(right.g, 180) << "green at the right";
  EXPECT_LT(right.r, 90);
}

}  // namespace
