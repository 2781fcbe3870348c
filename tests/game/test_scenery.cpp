// Scenery behaviours: turning objects, flickering lights, animations that run only in view and
// sounds played by animation events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "engine/Audio.h"
#include "engine/Log.h"
#include "engine/render/Animation.h"
#include "engine/render/Render.h"
#include "game/AnimationAudio.h"
#include "game/AnimationOnOff.h"
#include "game/LightFlicker.h"
#include "game/Rotate.h"
#include "support/GameFixture.h"

namespace tg {
namespace {

// Fixture for single behaviours on bare objects, without a level. Frames takes the frame length,
// so the tests choose the exact amount of time that passes.
class SceneryTest : public testing_support::GameFixture {
 protected:
  void SetUp() override {
    GameFixture::SetUp();
    // Comes after the base set-up, which provides the engine, and adds the module just when there
    // is none yet.
    if (!RenderModule::Of(eng())) eng().AddModule(std::make_unique<RenderModule>(eng()));
  }
  void Frames(int n, double seconds) {
    for (int i = 0; i < n; ++i) eng().RunFrame(seconds);
  }
  GameObject* Make(const std::string& name, Vector3 position = Vec3::zero) {
    GameObject* go = eng().CreateGameObject(name);
    go->transform().SetPosition(position);
    return go;
  }
};

/// Error lines written to the device log since `from` (a value of DeviceLog().Size()).
std::size_t ErrorsSince(std::size_t from) {
  // Callers take the mark with DeviceLog().Size() first, so that errors logged before the step
  // under test are not counted.
  std::size_t n = 0;
  for (auto& line : DeviceLog().Since(from))
    if (line.level == LogLevel::Error) ++n;
  return n;
}

// In degrees. The absolute value is there because q and -q are the same rotation, and the cap at 1
// because rounding can push the dot product slightly above it, where acos gives NaN. The factor 2
// is needed as a quaternion holds half the angle.
float AngleBetween(Quaternion a, Quaternion b) {
  float d = std::abs(glm::dot(glm::normalize(a), glm::normalize(b)));
  return 2 * std::acos(std::min(1.f, d)) * kRad2Deg;
}

// Rotate ---------------------------------------------------------------------------------------

TEST_F(SceneryTest, RotateTurnsAFullCircleEveryFourSecondsOfGameTime) {
  auto* fan = Make("Fan")->AddComponent<Rotate>();
  fan->axis = {0, 1, 0};
  fan->rate = 90;
  // Four frames of 0.25 s are one second, so 90 degrees per second gives 90.
  Frames(4, 0.25);
  EXPECT_NEAR(Heading(fan->transform().rotation()), 90, 1e-3);
  Frames(4, 0.25);
  EXPECT_NEAR(Heading(fan->transform().rotation()), 180, 1e-3);
  Frames(8, 0.25);
  // After 16 frames, 4 s, the turn is 360 degrees. The angle to the start is measured instead of
  // the heading, which could read just under 360 as well as 0.
  EXPECT_LT(AngleBetween(fan->transform().rotation(), Identity()), 0.01f) << "back where it started";

  Time::SetTimeScale(0);
  Quaternion before = fan->transform().rotation();
  Frames(30, 0.25);
  EXPECT_EQ(fan->transform().rotation(), before) << "stands still while the game is stopped";

  Time::SetTimeScale(0.5f);
  Frames(4, 0.25);
  // One second of frames is half a second of game time, so 45 degrees are added to a rotor
  // standing at its start.
  EXPECT_NEAR(Heading(fan->transform().rotation()), 45, 1e-3) << "half speed at half time scale";
}

TEST_F(SceneryTest, RotateTurnsAboutTheObjectsOwnAxes) {
  GameObject* sign = Make("Sign");
  sign->transform().SetRotation(AngleAxis(90, Vec3::up));
  auto* r = sign->AddComponent<Rotate>();
  r->axis = {1, 0, 0};
  r->rate = 30;
  Frames(4, 0.25);
  // The turn is multiplied on the right, which makes it a turn about the sign's own x axis,
  // already swung round by the first 90 degrees. With the factors swapped it would be about the
  // world's x axis.
  Quaternion expected = AngleAxis(90, Vec3::up) * AngleAxis(30, Vec3::right);
  EXPECT_LT(AngleBetween(sign->transform().rotation(), expected), 0.01f);
}

// A rotor keeps the quaternion of its frame's turn while the frame time stays the same; it must
// still turn exactly as the transform's own Rotate would, as frame times, time scale, rate and
// axis change under it.
TEST_F(SceneryTest, RotateTurnsToTheBitAsTheTransformsOwnRotate) {
  GameObject* rotor = Make("Rotor");
  rotor->transform().SetRotation(AngleAxis(20, Vec3::up));
  auto* r = rotor->AddComponent<Rotate>();
  r->axis = {0, 0, 1};
  r->rate = 45;
  Transform& twin = Make("Twin")->transform();
  twin.SetRotation(AngleAxis(20, Vec3::up));
  // Runs of equal frames let a kept quaternion be used again; the changes between them, the zero
  // frame included, require a new one.
  const double frames[] = {1.0 / 60, 1.0 / 60, 1.0 / 60, 1.0 / 30, 1.0 / 30, 0, 1.0 / 60, 0.1, 1.0 / 60};
  for (int round = 0; round < 4; ++round) {
    // A round ends and the next begins with a frame of 1/60 s, so the rate and then the axis
    // change while the frame time does not. A quaternion renewed only on a new frame time would be
    // caught here. Rotations carry over between rounds.
    if (round == 1) r->rate = -120;
    if (round == 2) r->axis = {0.3f, -1, 0.5f};
    if (round == 3) Time::SetTimeScale(0.5f);
    for (double seconds : frames) {
      eng().RunFrame(seconds);
      // Time::deltaTime() still holds the step of the frame just run, so the twin gets the same
      // scaled time as the rotor.
      twin.Rotate(r->axis * r->rate * Time::deltaTime(), Transform::Space::Self);
      const Quaternion a = rotor->transform().localRotation(), b = twin.localRotation();
      // Bytes are compared, so even a difference in the last bit or in the sign of a zero fails.
      ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "round " << round << ", frame of " << seconds << " s";
    }
  }
}

// LightFlicker ---------------------------------------------------------------------------------

TEST_F(SceneryTest, LightFlickerFollowsItsFormulaOnTheGameClock) {
  struct Case {
    Vector3 position;
    double timeScale;
    double frameSeconds;
    int frames;
  } cases[] = {
      {{0, 0, 0}, 1, 0, 1},        // t = 0 at the origin: the middle of the range
      {{1, 2, 3}, 1, 0.25, 2},     // t = 0.5
      {{-7, 4, 0}, 1, 0.25, 7},    // t = 1.75
      {{3, -2, 9}, 0.5, 0.25, 4},  // half time scale: t = 0.5
  };
  for (const Case& c : cases) {
    // An engine of its own for each case, so that the clock starts at 0 and t follows from the
    // case's numbers alone.
    auto local = std::make_unique<Engine>();
    GameObject* lamp = local->CreateGameObject("Lamp");
    lamp->transform().SetPosition(c.position);
    auto* light = lamp->AddComponent<Light>();
    lamp->AddComponent<LightFlicker>();
    local->time().timeScale = static_cast<float>(c.timeScale);
    for (int i = 0; i < c.frames; ++i) local->RunFrame(c.frameSeconds);
    // For the last case: 0.25 * 4 * 0.5 = 0.5 s of game time.
    const double t = c.frameSeconds * c.frames * c.timeScale;
    const double x = c.position.x, y = c.position.y;
    const double wave = std::sin(x + t * 15.58213) + std::sin(y + t * 6.4624);
    // The two sines add up to between -2 and 2, which becomes 0 to 1 and then 1.5 to 1.85. With
    // both at zero the result is 0.5 * 0.35 + 1.5 = 1.675. The z coordinate plays no part.
    const double expected = (wave * 0.25 + 0.5) * 0.35 + 1.5;
    EXPECT_NEAR(light->intensity, expected, 1e-5) << "at t " << t;
  }
}

TEST_F(SceneryTest, LightFlickerFollowsTheFormulaFrameByFrameAndAfterAMove) {
  // Lamps far from the origin and late in the game, where the phases are large.
  const Vector3 places[] = {{0, 0, 0}, {812.5f, 3.25f, -40}, {-377.75f, -91.5f, 12}, {0.1f, 1999.9f, 0}};
  std::vector<std::pair<GameObject*, Light*>> lamps;
  for (const Vector3& at : places) {
    GameObject* lamp = Make("Lamp", at);
    lamps.emplace_back(lamp, lamp->AddComponent<Light>());
    lamp->AddComponent<LightFlicker>();
  }
  for (int i = 0; i < 4000; ++i) {
    // One lamp moves in the middle of the run, while the others stay, so its phase has to be
    // renewed without a change in the frame time.
    if (i == 2500) lamps[1].first->transform().SetPosition({-5, 640.125f, 1});
    // The long frames from 3000 on bring the clock to large times without needing many more
    // frames.
    eng().RunFrame(i < 3000 ? 1.0 / 60 : 7.3);
    for (auto& [lamp, light] : lamps) {
      const Vector3 p = lamp->transform().position();
      // Checked against the component's own static formula, and more tightly than in the test
      // above, which works the formula out independently with a tolerance of 1e-5.
      ASSERT_FLOAT_EQ(light->intensity, LightFlicker::Intensity(p.x, p.y, Time::time()))
          << "frame " << i << " at " << p.x << "," << p.y;
    }
  }
}

TEST_F(SceneryTest, LightFlickerFollowsAMoveThatWasReadBeforeItsUpdate) {
  // The second of two lamps moved between frames, and its new position read at once: its
  // transform is no longer stale when its light next updates (after the first lamp's, in a frame
  // whose time phases are taken), and the light must still take its new phase.
  GameObject* still = Make("Still", {1, 2, 3});
  Light* stillLight = still->AddComponent<Light>();
  still->AddComponent<LightFlicker>();
  GameObject* lamp = Make("Lamp", {3, 4, 5});
  Light* light = lamp->AddComponent<Light>();
  lamp->AddComponent<LightFlicker>();
  // The second place changes z alone, which must leave the light's phase as it was; the last two
  // differ just in the sign of a zero x.
  const Vector3 places[] = {{-250.5f, 17.25f, 0}, {-250.5f, 17.25f, 9}, {0.5f, -3, 1}, {-0.f, 0.f, 0}, {0, 0, 0}};
  for (int i = 0; i < 50; ++i) {
    // True at frames 5, 15, 25, 35 and 45, where i / 10 picks places 0 to 4. The frames in between
    // show that the light keeps following after a move.
    if (i % 10 == 5) {
      lamp->transform().SetPosition(places[i / 10]);
      (void)lamp->transform().position();
    }
    eng().RunFrame(1.0 / 60);
    // The lamp that stays put is checked too, so a move of its neighbour must not disturb it.
    for (auto [go, l] : {std::pair{still, stillLight}, std::pair{lamp, light}}) {
      const Vector3 p = go->transform().position();
      ASSERT_FLOAT_EQ(l->intensity, LightFlicker::Intensity(p.x, p.y, Time::time())) << go->name << ", frame " << i;
    }
  }
}

TEST_F(SceneryTest, LightFlickerAtTheOriginStartsAt1675AndStaysInRange) {
  GameObject* lamp = Make("Lamp");
  auto* light = lamp->AddComponent<Light>();
  lamp->AddComponent<LightFlicker>();
  GameObject* other = Make("OtherLamp", {5, 1, 0});
  auto* otherLight = other->AddComponent<Light>();
  other->AddComponent<LightFlicker>();

  // A frame of no length updates the light while the time is still 0, which gives the middle of
  // the range.
  eng().RunFrame(0);
  EXPECT_FLOAT_EQ(light->intensity, 1.675f);

  // Both start outside the flicker's range on the far side, so the first frame replaces them.
  float low = 2, high = 0;
  int outOfStep = 0;
  for (int i = 0; i < 600; ++i) {
    eng().RunFrame(1.0 / 60);
    low = std::min({low, light->intensity, otherLight->intensity});
    high = std::max({high, light->intensity, otherLight->intensity});
    // Counts the frames in which the two lamps clearly differ; more than half of the 600 have to.
    if (std::abs(light->intensity - otherLight->intensity) > 0.01f) ++outOfStep;
  }
  EXPECT_GE(low, 1.5f);
  EXPECT_LE(high, 1.85f);
  EXPECT_LT(low, 1.55f) << "the flicker uses its whole range";
  EXPECT_GT(high, 1.80f);
  EXPECT_GT(outOfStep, 300) << "lamps at different places flicker out of step";
}

TEST_F(SceneryTest, LightFlickerWithoutALightDoesNothingUntilOneIsAdded) {
  GameObject* lamp = Make("Lamp");
  lamp->AddComponent<LightFlicker>();
  const std::size_t logMark = DeviceLog().Size();
  Frames(3, 0.1);
  auto* light = lamp->AddComponent<Light>();
  // 9 lies outside the range, so a value between 1.5 and 1.85 afterwards proves that the flicker
  // found the new light and wrote to it.
  light->intensity = 9;
  Frames(1, 0.1);
  EXPECT_GE(light->intensity, 1.5f);
  EXPECT_LE(light->intensity, 1.85f);
  EXPECT_EQ(ErrorsSince(logMark), 0u);
}

// AnimationOnOff -------------------------------------------------------------------------------

class AnimationOnOffTest : public SceneryTest {
 protected:
  void SetUp() override {
    SceneryTest::SetUp();
    // Stands at the origin and looks along +z, so the windmill at z -20 starts behind it and comes
    // into view at z 20.
    camera = Make("Main Camera")->AddComponent<Camera>();
    windmill = Make("Windmill", {0, 0, -20});
    windmill->AddComponent<MeshRenderer>();
    anim = windmill->AddComponent<Animation>();
    // A looping clip of 2 s without events.
    anim->clips.push_back({"Turn", 2, true, {}});
    anim->defaultClip = "Turn";
    anim->playAutomatically = true;
    windmill->AddComponent<AnimationOnOff>()->anim = anim;
  }
  Camera* camera = nullptr;
  GameObject* windmill = nullptr;
  Animation* anim = nullptr;
};

TEST_F(AnimationOnOffTest, BehindTheCameraItDoesNotAnimate) {
  Frames(1, 0.25);
  // The animation is set to play automatically, and still one frame is enough for it to be
  // switched off.
  EXPECT_FALSE(anim->enabled());
  EXPECT_FALSE(anim->isPlaying());
  Frames(8, 0.25);
  EXPECT_FLOAT_EQ(anim->time(), 0);
  EXPECT_FALSE(anim->isPlaying());
}

TEST_F(AnimationOnOffTest, ItResumesWhenItComesIntoViewAndStopsWhenItLeaves) {
  Frames(2, 0.25);
  windmill->transform().SetPosition({0, 0, 20});
  Frames(1, 0.25);
  EXPECT_TRUE(anim->enabled());
  EXPECT_TRUE(anim->IsPlaying("Turn"));
  Frames(2, 0.25);
  // Two frames of 0.25 s. The frame in which the windmill came into view switched the animation on
  // but did not advance it, or this would read 0.75.
  EXPECT_FLOAT_EQ(anim->time(), 0.5f) << "animates while in view";

  camera->transform().SetRotation(AngleAxis(180, Vec3::up));  // the camera turns away
  Frames(1, 0.25);
  EXPECT_FALSE(anim->enabled());
  EXPECT_FALSE(anim->isPlaying());

  camera->SetEnabled(false);
  // Placed beyond the windmill at z 50 and turned to look back along -z, so z 20 is in front of
  // it. The first camera is disabled and cannot be what sees it.
  auto* second = Make("Second Camera", {0, 0, 50})->AddComponent<Camera>();
  second->transform().SetRotation(AngleAxis(180, Vec3::up));
  Frames(1, 0.25);
  EXPECT_TRUE(anim->isPlaying()) << "any camera will do";
}

TEST_F(AnimationOnOffTest, WithoutAnAnimationItIsHarmless) {
  // With the reference empty, both paths are walked: a frame out of view, then one in view.
  windmill->GetComponent<AnimationOnOff>()->anim.reset();
  const std::size_t logMark = DeviceLog().Size();
  Frames(1, 0.25);
  windmill->transform().SetPosition({0, 0, 20});
  Frames(1, 0.25);
  EXPECT_EQ(ErrorsSince(logMark), 0u);
}

// AnimationAudio -------------------------------------------------------------------------------

TEST_F(SceneryTest, AnimationAudioPlaysItsSourceOnTheAnimationEvent) {
  GameObject* gate = Make("Gate");
  auto* source = gate->AddComponent<AudioSource>();
  source->clip = eng().audio().Clip("gate_creak");
  auto* player = gate->AddComponent<AnimationAudio>();
  auto* anim = gate->AddComponent<Animation>();
  // The event sits halfway through a clip of 1 s that does not loop, and calls PlayAudio by name.
  anim->clips.push_back({"Open", 1, false, {{0.5f, "PlayAudio", ""}}});

  player->PlayAudio();  // before its first frame it has no source yet
  EXPECT_FALSE(source->isPlaying());

  anim->Play("Open");
  Frames(1, 0.25);
  EXPECT_EQ(player->audioPlayer.get(), source) << "takes the source on its own object";
  // At 0.25 s the event at 0.5 s is still ahead; the next frame reaches it.
  EXPECT_FALSE(source->isPlaying());
  Frames(1, 0.25);
  EXPECT_TRUE(source->isPlaying());
  EXPECT_EQ(source->playCount(), 1);
  Frames(4, 0.25);
  // The clock has run to 1.5 s, where a looping clip would have come to its event a second time.
  EXPECT_EQ(source->playCount(), 1) << "a once clip plays its sound once";
}

TEST_F(SceneryTest, AnimationAudioWithoutASourceIgnoresTheEvent) {
  GameObject* gate = Make("Gate");
  gate->AddComponent<AnimationAudio>();
  const std::size_t logMark = DeviceLog().Size();
  Frames(1, 0.25);
  // Sent by hand, as the gate has no Animation, and after a frame in which the component could
  // have taken a source had there been one.
  eng().SendMessage(*gate, "PlayAudio", {});
  EXPECT_EQ(ErrorsSince(logMark), 0u);
}

}  // namespace
}  // namespace tg
