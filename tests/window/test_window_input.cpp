// A person's input in a real window: synthetic SDL key and mouse events reach the game through
// the same touch controls a finger uses.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <filesystem>

#include "WindowTest.h"
#include "app/WindowHost.h"
#include "engine/GameObject.h"
#include "engine/Math.h"
#include "engine/Transform.h"
#include "engine/vehicle/VehicleController.h"

namespace {

class WindowInput : public windowtest::HostTest {
 protected:
  WindowInput() : HostTest("input") {}
  void Run(double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 60); ++i) host_->Frame(1.0 / 60.0);
  }
  static void Key(SDL_Scancode key, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = key;
    SDL_PushEvent(&e);
  }
  static void Click(glm::vec2 p) { windowtest::PushClick(p); }
  /// A HUD object, active or not.
  engine::GameObject* Hud(const char* path) {
    engine::GameObject* root = host_->app().engine().Find("UIRoot");
    engine::Transform* t = root ? root->transform().Find(path) : nullptr;
    return t ? &t->gameObject() : nullptr;
  }

};

TEST_F(WindowInput, KeysDriveForwardAndSteer) {
  ASSERT_TRUE(host_->app().LoadScene(2));
  Run(2.5);
  engine::VehicleController* truck = engine::VehicleController::Player();
  ASSERT_NE(truck, nullptr);
  const engine::Vector3 start = truck->transform().position();
  const float heading = engine::Heading(truck->transform().rotation());

  // The gas pedal held by W: the truck rolls forward, straight on.
  Key(SDL_SCANCODE_W, true);
  Run(3);
  EXPECT_GT(truck->speed, 5);
  const engine::Vector3 moved = truck->transform().position();
  EXPECT_GT(glm::dot(moved - start, truck->transform().forward()), 5);
  EXPECT_NEAR(engine::Heading(truck->transform().rotation()), heading, 1);

  // D turns the on-screen wheel to the right and the truck follows it.
  Key(SDL_SCANCODE_D, true);
  Run(1.5);
  EXPECT_GT(truck->steerInput(), 0.3f);
  float turned = engine::Heading(truck->transform().rotation()) - heading;
  if (turned < -180) turned += 360;
  EXPECT_GT(turned, 3);

  // Letting go: the pedal comes up and the wheel springs back.
  Key(SDL_SCANCODE_D, false);
  Key(SDL_SCANCODE_W, false);
  Run(2);
  EXPECT_NEAR(truck->steerInput(), 0, 0.05);
  EXPECT_EQ(truck->throttleInput(), 0);

  // S brakes to a stop.
  Key(SDL_SCANCODE_S, true);
  Run(4);
  EXPECT_LT(truck->speed, 1);
  Key(SDL_SCANCODE_S, false);
  Run(0.1);

  // I is the engine button on the dashboard.
  const bool running = truck->engineRunning;
  Key(SDL_SCANCODE_I, true);
  Key(SDL_SCANCODE_I, false);
  Run(3);
  EXPECT_NE(truck->engineRunning, running);
}

TEST_F(WindowInput, MouseClickPressesAButtonAndTwoFingersDoNot) {
  ASSERT_TRUE(host_->app().LoadScene(2));
  Run(2.5);
  const glm::vec2 pause = windowtest::LayoutPoint("Level", "UIRoot/BPause", 640, 360);
  ASSERT_NE(Hud("Pause"), nullptr);
  ASSERT_FALSE(Hud("Pause")->activeInHierarchy());

  // With Ctrl held the click is a two-finger touch, which the game's buttons ignore.
  Key(SDL_SCANCODE_LCTRL, true);
  Click(pause);
  Run(0.5);
  Key(SDL_SCANCODE_LCTRL, false);
  Run(0.1);
  EXPECT_FALSE(Hud("Pause")->activeInHierarchy());

  Click(pause);
  Run(0.5);
  EXPECT_TRUE(Hud("Pause")->activeInHierarchy());
}

TEST_F(WindowInput, F1ShowsTheDebugOverlay) {
  ASSERT_TRUE(host_->app().LoadScene(2));
  Run(1);
  const auto shot = data_ / "overlay.png";
  auto darkTopLeft = [&] {
    std::string error;
    EXPECT_TRUE(host_->Screenshot(shot, error)) << error;
    windowtest::Image img;
    EXPECT_TRUE(img.Load(shot));
    return img.Share(60, 20, 200, 60, [](glm::vec3 c) { return c.r < 60 && c.g < 60 && c.b < 70; });
  };
  EXPECT_LT(darkTopLeft(), 0.2);
  Key(SDL_SCANCODE_F1, true);
  Key(SDL_SCANCODE_F1, false);
  Run(0.2);
  EXPECT_GT(darkTopLeft(), 0.5);
}

}  // namespace
