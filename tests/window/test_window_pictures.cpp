// What a person sees in the window, checked in screenshots of scenario runs: facts about
// colours and places, never exact pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include "WindowTest.h"

namespace {

using windowtest::Image;
using windowtest::LayoutPoint;
using windowtest::RunWindow;

constexpr const char* kLevelStart = "scene 2\nwait 2.5\n";

bool RoadGrey(glm::vec3 c) {
  const float hi = std::max({c.r, c.g, c.b}), lo = std::min({c.r, c.g, c.b});
  return hi < 110 && lo > 30 && hi - lo < 20;
}
bool ZoneGreen(glm::vec3 c) { return c.g > c.r + 40 && c.g > c.b + 40; }
bool Bright(glm::vec3 c) { return c.r > 220 && c.g > 220 && c.b > 220; }
float Luma(glm::vec3 c) { return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b; }

void ExpectRan(const windowtest::Run& run) {
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_GT(run.picture.width, 0) << "no screenshot at " << run.screenshot;
  ASSERT_EQ(run.picture.width, 640);
  ASSERT_EQ(run.picture.height, 360);
}

TEST(WindowPictures, ButtonDrawnWhereItsWidgetIs) {
  const auto run = RunWindow("button", kLevelStart);
  ExpectRan(run);
  // The pause button: a dark blue panel on its spot in the top corner, sky around it.
  const glm::vec2 p = LayoutPoint("Level", "UIRoot/BPause", 640, 360);
  const glm::vec3 inside = run.picture.At(static_cast<int>(p.x), static_cast<int>(p.y));
  EXPECT_GT(inside.b, inside.r + 40) << "at " << p.x << "," << p.y;
  EXPECT_LT(Luma(inside), 120);
  // Half a button width below it the sky shows again.
  const glm::vec3 below = run.picture.At(static_cast<int>(p.x), static_cast<int>(p.y + 40));
  EXPECT_GT(Luma(below), Luma(inside) + 40);
}

TEST(WindowPictures, MainMenuShowsItsPlayButton) {
  // The menu's screen has no UIRoot: it is laid out on the default screen all the same. A first
  // start shows the consent panel over the menu; it is answered first.
  const auto run = RunWindow("menu", "tap BPrivacyContinue\nwait 2\n");
  ExpectRan(run);
  const glm::vec2 p = LayoutPoint("MainMenu", "MenuUI/BPlay", 640, 360);
  // The button's blue beside its label, and the label's white letters on it.
  const glm::vec3 panel = run.picture.At(static_cast<int>(p.x) - 60, static_cast<int>(p.y));
  EXPECT_GT(panel.b, panel.r + 40) << "at " << p.x - 60 << "," << p.y;
  EXPECT_LT(Luma(panel), 120) << "a dark button, not the sky";
  const double white = run.picture.Share(static_cast<int>(p.x) - 25, static_cast<int>(p.y) - 8, static_cast<int>(p.x) + 25,
                                         static_cast<int>(p.y) + 8, Bright);
  EXPECT_GT(white, 0.05);
  EXPECT_LT(white, 0.7);
}

TEST(WindowPictures, RoadUnderTheTruck) {
  const auto run = RunWindow("road", std::string(kLevelStart) + "teleport Player 0 0 -500 0\nframes 30\n");
  ExpectRan(run);
  // On the cross road, facing along it: the asphalt shows on both sides of the truck in the
  // chase view, while the sandy ground lies beyond the road's edges at the sides.
  const Image& img = run.picture;
  EXPECT_GT(img.Share(190, 240, 250, 290, RoadGrey), 0.8);
  EXPECT_GT(img.Share(390, 240, 450, 290, RoadGrey), 0.8);
  EXPECT_LT(img.Share(0, 150, 40, 200, RoadGrey), 0.2);
}

TEST(WindowPictures, DeliveryZoneGreenAfterTakingAJob) {
  const auto run = RunWindow("zone", std::string(kLevelStart) +
                                         "teleport Player to JobMarker1\nframes 2\ntap DashStart\nframes 30\n"
                                         "tap BTake1\nframes 30\nexpect active JobMarker1 false\n"
                                         "teleport DeliveryZone 0 0 -500 0\nteleport Player 0 0 -545 0\nwait 1\n");
  ExpectRan(run);
  // The translucent green zone lies ahead on the road, above the truck's roof in the picture;
  // without it nothing in the view is green.
  EXPECT_GT(run.picture.Share(200, 110, 440, 200, ZoneGreen), 0.03);
}

TEST(WindowPictures, LabelTextIsReadable) {
  const auto run = RunWindow("label", std::string(kLevelStart) +
                                          "expect text UIManager.ingameMessageLabel \"DRIVE FORWARD INTO THE GREEN "
                                          "MARKER\\nTO GET A DELIVERY JOB\"\n");
  ExpectRan(run);
  // The message label's rectangle holds white glyph strokes with gaps between them: letters,
  // not a filled box.
  const glm::vec2 p = LayoutPoint("Level", "UIRoot/MessageBox/MessageLabel", 640, 360);
  const int x0 = static_cast<int>(p.x) - 25, x1 = static_cast<int>(p.x) + 25;
  const int y0 = static_cast<int>(p.y) - 25, y1 = static_cast<int>(p.y) + 25;
  const double white = run.picture.Share(x0, y0, x1, y1, Bright);
  EXPECT_GT(white, 0.05);
  EXPECT_LT(white, 0.6);
  int strokes = 0;
  for (int y = y0; y < y1; ++y) {
    bool was = false;
    for (int x = 0; x < 640; ++x) {
      const bool now = Bright(run.picture.At(x, y));
      strokes += now && !was;
      was = now;
    }
  }
  EXPECT_GT(strokes, 100) << "a line of text crosses many strokes";
}

double MeanLuma(const Image& img, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) sum += Luma(img.At(x, y));
  return sum / ((x1 - x0) * (y1 - y0));
}

TEST(WindowPictures, PointLightsBrightenWhatTheyShineOn) {
  // From the driver's seat on the cross road in daylight, the same stretch of road ahead with
  // and without a light over it: a street lamp carried there, and the truck's own headlamps.
  const std::string start = std::string(kLevelStart) +
                            "teleport Player 0 0 -500 0\nframes 30\ntap BCamera\ntap BCamera\ntap BCamera\n"
                            "expect field VehicleCameraController.mode DriverView\n";
  const auto unlit = RunWindow("unlit", start + "frames 5\n");
  ExpectRan(unlit);
  const int x0 = 260, y0 = 240, x1 = 380, y1 = 300;  // the road a few metres ahead, below the UI
  const double before = MeanLuma(unlit.picture, x0, y0, x1, y1);
  EXPECT_GT(unlit.picture.Share(x0, y0, x1, y1, RoadGrey), 0.8) << "the road, unlit";
  const std::pair<const char*, const char*> cases[] = {
      {"lamp", "teleport StreetLight5 0 4 -488\nframes 5\n"},
      {"headlamps", "tap DashHeadlights\nframes 5\nexpect field VehicleController.lowBeam true\n"},
  };
  for (const auto& [name, script] : cases) {
    const auto lit = RunWindow(name, start + script);
    ExpectRan(lit);
    EXPECT_GT(MeanLuma(lit.picture, x0, y0, x1, y1), before + 15) << name;
  }
}

TEST(WindowPictures, MirrorTexturesShowTheScene) {
  const auto run = RunWindow("mirrors", std::string(kLevelStart) +
                                            "teleport Player 0 0 -500 0\nframes 5\ntap BCamera\ntap BCamera\n"
                                            "tap BCamera\nexpect field VehicleCameraController.mode DriverView\n"
                                            "frames 10\n");
  ExpectRan(run);
  for (const char* mirror : {"MirrorLeft", "MirrorRight"}) {
    std::filesystem::path file = run.screenshot;
    file.replace_extension(std::string(".") + mirror + ".png");
    Image img;
    ASSERT_TRUE(img.Load(file)) << file;
    // Sky above, ground and road below: the picture is neither empty nor one flat colour.
    const double sky = img.Share(0, 0, img.width, img.height / 4, [](glm::vec3 c) { return c.b > 180 && c.b > c.r; });
    const double dark = img.Share(0, 0, img.width, img.height, [](glm::vec3 c) { return Luma(c) < 40; });
    EXPECT_GT(sky, 0.3) << mirror;
    EXPECT_LT(dark, 0.5) << mirror;
    EXPECT_GT(img.Share(0, img.height / 2, img.width, img.height, RoadGrey), 0.05) << mirror;
  }
}

}  // namespace
