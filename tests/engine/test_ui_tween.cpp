// Tweens: playing forward and back, clocks, delay, styles, completion handlers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/Scene.h"
#include "engine/ui/Tweens.h"
#include "engine/ui/UIButton.h"
#include "engine/ui/UIWidget.h"
#include "engine/ui/UiTypes.h"

namespace engine {
namespace {

/// A widget whose alpha a one-second tween moves from 0 to 1; it starts still.
class UiTween : public ::testing::Test {
 protected:
  UiTween() {
    GameObject* go = eng_.CreateGameObject("Fader");
    widget_ = go->AddComponent<UIWidget>();
    fade_ = go->AddComponent<TweenAlpha>();
    // An enabled tween would begin playing in the first frame, so it is held here until a test
    // starts it.
    fade_->SetEnabled(false);
    fade_->from = 0;
    fade_->to = 1;
  }
  /// Frames of a quarter second: exact in binary, so factors compare exactly.
  void Frames(int n) {
    // With the default duration of one second, each frame moves the factor by 0.25.
    for (int i = 0; i < n; ++i) eng_.RunFrame(0.25);
  }

  Engine eng_;
  UIWidget* widget_ = nullptr;
  TweenAlpha* fade_ = nullptr;
};

TEST_F(UiTween, DisabledTweenStaysStill) {
  Frames(4);
  EXPECT_EQ(fade_->tweenFactor(), 0);
  EXPECT_FALSE(fade_->isPlaying());
  EXPECT_EQ(widget_->alpha, 1) << "nothing sampled yet";
}

TEST_F(UiTween, PlaysForwardThenStops) {
  fade_->PlayForward();
  EXPECT_TRUE(fade_->isPlaying());
  std::vector<float> alphas;
  for (int i = 0; i < 5; ++i) {
    Frames(1);
    alphas.push_back(widget_->alpha);
  }
  // Four frames reach the end, and the fifth changes nothing because the tween has disabled
  // itself.
  EXPECT_EQ(alphas, (std::vector<float>{0.25f, 0.5f, 0.75f, 1, 1}));
  EXPECT_EQ(fade_->tweenFactor(), 1);
  EXPECT_FALSE(fade_->isPlaying());
  EXPECT_FALSE(fade_->enabled());
}

TEST_F(UiTween, ReverseGoesBackFromWhereItIs) {
  fade_->PlayForward();
  Frames(4);
  // From factor 1 the steps are 0.75 after one frame back, 1 after one frame forward, 0.5 after
  // two frames back and 0 after two more.
  fade_->PlayReverse();
  EXPECT_EQ(fade_->direction(), -1);
  Frames(1);
  EXPECT_EQ(widget_->alpha, 0.75f) << "a reverse started at 1 goes back";
  fade_->PlayForward();  // interrupted halfway: turns round without jumping
  Frames(1);
  EXPECT_EQ(widget_->alpha, 1);
  fade_->PlayReverse();
  Frames(2);
  fade_->PlayReverse();  // playing again in the same direction changes nothing
  Frames(2);
  EXPECT_EQ(widget_->alpha, 0);
  EXPECT_FALSE(fade_->isPlaying());
}

TEST_F(UiTween, RealTimeOrGameTime) {
  struct Case {
    bool ignoreTimeScale;
    float timeScale;
    float factor;  // after one frame of half a real second
  } cases[] = {
      {true, 0, 0.5f}, {false, 0, 0}, {true, 0.5f, 0.5f}, {false, 0.5f, 0.25f}, {false, 2, 1},
  };
  for (const Case& c : cases) {
    // A fresh engine for each case, so that neither the time scale nor the tween's progress
    // carries over. The tween is left enabled and therefore starts by itself.
    Engine eng;
    GameObject* go = eng.CreateGameObject("Fader");
    go->AddComponent<UIWidget>();
    auto* tween = go->AddComponent<TweenAlpha>();
    tween->ignoreTimeScale = c.ignoreTimeScale;
    eng.time().timeScale = c.timeScale;
    // A real half second becomes 0.5 times the scale in game time: 0.25 at scale 0.5 and 1 at
    // scale 2. Tweens that ignore the scale get 0.5 in both.
    eng.RunFrame(0.5);
    EXPECT_EQ(tween->tweenFactor(), c.factor) << "ignoreTimeScale " << c.ignoreTimeScale << ", scale " << c.timeScale;
  }
}

TEST_F(UiTween, DelayCountsAgainEachTimeItStarts) {
  fade_->delay = 0.5f;
  fade_->PlayForward();
  // These two frames are used up by the half-second delay, so the third is the first to move the
  // factor.
  Frames(2);
  EXPECT_EQ(fade_->tweenFactor(), 0);
  Frames(1);
  EXPECT_EQ(fade_->tweenFactor(), 0.25f);
  fade_->PlayReverse();  // still playing: no new delay
  Frames(1);
  EXPECT_EQ(fade_->tweenFactor(), 0);
  EXPECT_FALSE(fade_->isPlaying());
  // The reverse ran to its end and stopped, so this is a new start and the delay is waited out
  // again.
  fade_->PlayForward();
  Frames(2);
  EXPECT_EQ(fade_->tweenFactor(), 0);
  Frames(1);
  EXPECT_EQ(fade_->tweenFactor(), 0.25f);
}

TEST_F(UiTween, ZeroDurationFinishesInTheFirstFrame) {
  // The factor goes straight to the end in one step, and since the tween then stops, the handler
  // is not called again in later frames.
  fade_->duration = 0;
  int finished = 0;
  fade_->onFinished.Add([&] { ++finished; });
  fade_->PlayForward();
  Frames(1);
  EXPECT_EQ(widget_->alpha, 1);
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(fade_->isPlaying());
  Frames(2);
  EXPECT_EQ(finished, 1);
}

TEST_F(UiTween, LoopAndPingPongKeepPlaying) {
  struct Case {
    UITweener::Style style;
    int frames;
    // Loop touches 1 after four frames and wraps only when it passes it: five frames make 1.25,
    // hence 0.25. PingPong folds 1.25 back to 0.75 and turns. After eight frames it is exactly at
    // 0 and still counts as going back; the ninth turns it forward.
    float factor;
    int direction;
  } cases[] = {
      {UITweener::Style::Loop, 4, 1, 1},        {UITweener::Style::Loop, 5, 0.25f, 1},
      {UITweener::Style::Loop, 9, 0.25f, 1},    {UITweener::Style::PingPong, 5, 0.75f, -1},
      {UITweener::Style::PingPong, 8, 0, -1},   {UITweener::Style::PingPong, 9, 0.25f, 1},
  };
  for (const Case& c : cases) {
    fade_->style = c.style;
    // The direction has to be set before the reset, because ResetToBeginning goes to the start of
    // the current direction. A PingPong case may have left the tween running backwards.
    fade_->Play(true);
    fade_->ResetToBeginning();
    Frames(c.frames);
    EXPECT_EQ(fade_->tweenFactor(), c.factor) << static_cast<int>(c.style) << " after " << c.frames;
    EXPECT_EQ(fade_->direction(), c.direction) << static_cast<int>(c.style) << " after " << c.frames;
    EXPECT_TRUE(fade_->isPlaying());
  }
}

TEST_F(UiTween, LoopInReverseWrapsToTheEnd) {
  fade_->style = UITweener::Style::Loop;
  // Starting at 0, the first step back gives -0.25, which wraps to 0.75.
  fade_->PlayReverse();
  Frames(1);
  EXPECT_EQ(fade_->tweenFactor(), 0.75f);
}

TEST_F(UiTween, EndValueIsAppliedBeforeTheHandlerRuns) {
  struct Seen {
    float alpha;
    bool playing;
    UITweener* current;
  };
  std::vector<Seen> seen;
  // Notes what a handler sees while it runs: the end value is in place, the tween has stopped, and
  // current is set for the length of the call.
  fade_->onFinished.Add([&] {
    seen.push_back({widget_->alpha, fade_->isPlaying(), UITweener::current});
  });
  fade_->PlayForward();
  Frames(4);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].alpha, 1);
  EXPECT_FALSE(seen[0].playing);
  EXPECT_EQ(seen[0].current, fade_);
  EXPECT_EQ(UITweener::current, nullptr);
}

TEST_F(UiTween, HandlerMayChainAnotherTweenOrPlayThisOneBack) {
  GameObject* go = &fade_->gameObject();
  auto* grow = go->AddComponent<TweenScale>();
  // Without this the scale tween would start along with the fade and not wait for the handler.
  grow->SetEnabled(false);
  grow->to = {2, 2, 2};
  int rounds = 0;
  fade_->onFinished.Add([&] {
    ++rounds;
    // The handler stays registered and runs at both ends, so the direction tells which end was
    // reached: forward sends the fade back, backward starts the other tween.
    if (fade_->direction() > 0) fade_->PlayReverse();
    else grow->PlayForward();
  });
  fade_->PlayForward();
  Frames(4);
  EXPECT_EQ(rounds, 1);
  // This works only because the tween is stopped before its handler runs. Stopping it afterwards
  // would cancel the PlayReverse made inside.
  EXPECT_TRUE(fade_->isPlaying()) << "played back from its own handler";
  Frames(2);
  EXPECT_EQ(widget_->alpha, 0.5f);
  Frames(2);
  EXPECT_EQ(rounds, 2);
  EXPECT_FALSE(fade_->isPlaying());
  EXPECT_TRUE(grow->isPlaying());
  // Half of the second has passed, so the scale is midway between 1 and 2.
  Frames(2);
  EXPECT_EQ(go->transform().localScale(), Vector3(1.5f, 1.5f, 1.5f));
}

TEST_F(UiTween, ResetToBeginningAppliesTheStartOfTheDirection) {
  fade_->PlayForward();
  Frames(2);
  // Applies the value at once, with no frame in between. The start is 0 when playing forward and 1
  // when playing in reverse.
  fade_->ResetToBeginning();
  EXPECT_EQ(fade_->tweenFactor(), 0);
  EXPECT_EQ(widget_->alpha, 0);
  fade_->PlayReverse();
  fade_->ResetToBeginning();
  EXPECT_EQ(fade_->tweenFactor(), 1);
  EXPECT_EQ(widget_->alpha, 1);
}

TEST_F(UiTween, EachTweenMovesItsOwnValue) {
  GameObject* parent = eng_.CreateGameObject("Parent");
  // The parent's offset makes local and world positions differ. Both position checks expect
  // 5,10,0, and without the offset they could not tell the two modes apart.
  parent->transform().SetLocalPosition({100, 0, 0});
  GameObject* go = eng_.CreateGameObject("Thing", &parent->transform());
  auto* widget = go->AddComponent<UIWidget>();
  auto* move = go->AddComponent<TweenPosition>();
  move->from = {0, 0, 0};
  move->to = {10, 20, 0};
  auto* scale = go->AddComponent<TweenScale>();
  scale->from = {1, 1, 1};
  scale->to = {3, 2, 1};
  auto* tint = go->AddComponent<TweenColor>();
  tint->from = {1, 1, 1, 1};
  tint->to = {0, 0.5f, 1, 0};
  auto* fade = go->AddComponent<TweenAlpha>();
  fade->from = 1;
  fade->to = 0.5f;

  // At factor 0.5 each component lies halfway between its own ends: 0 to 10 gives 5, and 0 to 20
  // gives 10.
  move->Sample(0.5f, false);
  EXPECT_EQ(go->transform().localPosition(), Vector3(5, 10, 0));
  move->worldSpace = true;
  move->Sample(0.5f, false);
  EXPECT_EQ(go->transform().position(), Vector3(5, 10, 0));
  scale->Sample(0.5f, false);
  EXPECT_EQ(go->transform().localScale(), Vector3(2, 1.5f, 1));
  tint->Sample(0.5f, false);
  EXPECT_EQ(widget->color, (Color{0.5f, 0.75f, 1, 0.5f}));
  fade->Sample(2, false);  // clamped to the end
  EXPECT_EQ(widget->alpha, 0.5f);
  EXPECT_EQ(fade->tweenFactor(), 0) << "sampling leaves the state alone";
}

TEST_F(UiTween, TweenWithoutWidgetDoesNothing) {
  GameObject* bare = eng_.CreateGameObject("Bare");
  // Both tweens start enabled. With no widget to write to, the fade must still run through its
  // time and stop, which takes four of the five frames.
  bare->AddComponent<TweenAlpha>()->to = 0;
  bare->AddComponent<TweenColor>();
  Frames(5);
  EXPECT_FALSE(bare->GetComponent<TweenAlpha>()->isPlaying());
}

TEST(UiTweenScene, EnabledTweenPlaysFromStartAndDisabledOneWaits) {
  // The scene below names its components by type, so the types have to be registered before Build
  // reads them.
  RegisterUiTypes();
  Engine eng;
  eng.scenes().Build(nlohmann::json::parse(R"({"objects": [
    {"name": "Banner", "components": [{"type": "UIWidget"},
      {"type": "TweenAlpha", "fields": {"from": 0, "to": 1, "duration": 0.5}}]},
    {"name": "Pause", "components": [{"type": "UIWidget"},
      {"type": "TweenAlpha", "enabled": false, "fields": {"from": 0, "to": 1, "duration": 0.5}}]},
    {"name": "BPause", "components": [{"type": "UIButton", "fields": {
      "onClick": [{"target": "Pause", "method": "TweenAlpha.PlayForward"}]}}]}
  ]})"),
                     SceneId{0}, nullptr, "ui-test");
  auto* banner = eng.Find("Banner")->GetComponent<TweenAlpha>();
  auto* pause = eng.Find("Pause")->GetComponent<TweenAlpha>();
  // A quarter second is half of the 0.5 second duration. Banner is enabled and has moved to 0.5,
  // while Pause is disabled and remains at 0.
  eng.RunFrame(0.25);
  EXPECT_EQ(banner->tweenFactor(), 0.5f);
  EXPECT_EQ(pause->tweenFactor(), 0);
  // The click goes through the binding built from the scene text, which finds the Pause object and
  // calls its tween's PlayForward by name.
  eng.Find("BPause")->SendMessage("OnClick");
  eng.RunFrame(0.25);
  EXPECT_EQ(banner->tweenFactor(), 1);
  EXPECT_FALSE(banner->isPlaying());
  EXPECT_EQ(pause->tweenFactor(), 0.5f) << "played by the button's scene-bound handler";
}

}  // namespace
}  // namespace engine
