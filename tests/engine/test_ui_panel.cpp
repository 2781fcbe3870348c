// The panel convention: show and hide through the panel's tween, with its completion handler
// deactivating (or destroying) the panel once hidden.
#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "engine/ui/Tweens.h"
#include "engine/ui/UIButton.h"
#include "engine/ui/UIPanel.h"
#include "engine/ui/UIWidget.h"

namespace engine {
namespace {

/// A hidden panel whose fade takes half a second (two frames).
class UiPanel : public ::testing::Test {
 protected:
  UiPanel() {
    panel_ = eng_.CreateGameObject("Pause");
    widget_ = panel_->AddComponent<UIWidget>();
    fade_ = panel_->AddComponent<TweenAlpha>();
    fade_->SetEnabled(false);
    fade_->from = 0;
    fade_->to = 1;
    fade_->duration = 0.5f;
    // Brings the widget's alpha to the hidden value 0 without starting the tween. Left alone,
    // alpha would be 1, and shown() would be true as soon as the panel became active.
    fade_->Sample(0, false);
    panel_->SetActive(false);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) eng_.RunFrame(0.25);
  }
  // Needs both conditions: a panel that is active but still fading does not count as shown.
  bool shown() const { return panel_->activeSelf() && widget_->alpha == 1; }

  Engine eng_;
  GameObject* panel_ = nullptr;
  UIWidget* widget_ = nullptr;
  TweenAlpha* fade_ = nullptr;
};

TEST_F(UiPanel, ShowThenHide) {
  UIPanel::Show(*fade_);
  EXPECT_TRUE(panel_->activeSelf()) << "active at once";
  Frames(2);
  EXPECT_TRUE(shown());
  EXPECT_EQ(fade_->onFinished.Count(), 0u);

  UIPanel::Hide(*fade_);
  EXPECT_EQ(fade_->onFinished.Count(), 1u);
  // One frame covers 0.25 of the 0.5 seconds, so the fade is halfway. The second frame reaches
  // alpha 0 and runs the handler that deactivates the panel.
  Frames(1);
  EXPECT_TRUE(panel_->activeSelf()) << "fading out";
  Frames(1);
  EXPECT_FALSE(panel_->activeSelf());
  EXPECT_EQ(widget_->alpha, 0);
}

TEST_F(UiPanel, ShowDuringHideCancelsTheDeactivation) {
  UIPanel::Show(*fade_);
  Frames(2);
  UIPanel::Hide(*fade_);
  Frames(1);
  // The hide is halfway when the panel is shown again, so Show must take the handler away as well
  // as turn the fade round. The extra frames would expose a deactivation that was left behind.
  UIPanel::Show(*fade_);
  EXPECT_EQ(fade_->onFinished.Count(), 0u);
  Frames(6);
  EXPECT_TRUE(shown());
}

TEST_F(UiPanel, HideShowHideRepeatedly) {
  for (int round = 0; round < 3; ++round) {
    UIPanel::Show(*fade_);
    Frames(3);
    EXPECT_TRUE(shown()) << "round " << round;
    UIPanel::Hide(*fade_);
    Frames(3);
    EXPECT_FALSE(panel_->activeSelf()) << "round " << round;
    EXPECT_EQ(fade_->onFinished.Count(), 1u) << "the handler stays until the next show";
  }
}

TEST_F(UiPanel, HideTwiceAddsOneHandler) {
  UIPanel::Show(*fade_);
  Frames(2);
  UIPanel::Hide(*fade_);
  // The first hide's handler is still waiting, and a repeated hide must reuse it.
  UIPanel::Hide(*fade_);
  EXPECT_EQ(fade_->onFinished.Count(), 1u);
  Frames(2);
  EXPECT_FALSE(panel_->activeSelf());
}

TEST_F(UiPanel, HidingAnInactivePanelLeavesNoStaleDeactivation) {
  // The tween cannot run on an inactive object, so this hide never finishes and its handler stays
  // registered. The next Show has to remove it, or that show would end by deactivating the panel.
  UIPanel::Hide(*fade_);  // never shown
  Frames(3);
  EXPECT_FALSE(panel_->activeSelf());
  EXPECT_FALSE(fade_->isPlaying()) << "an inactive object's tween does not run";

  UIPanel::Show(*fade_);
  Frames(6);
  EXPECT_TRUE(shown()) << "the handler left by the hide was removed by the show";

  UIPanel::Hide(*fade_);
  Frames(2);
  EXPECT_FALSE(panel_->activeSelf());
  UIPanel::Hide(*fade_);  // already hidden: its handler is still there
  Frames(2);
  EXPECT_EQ(fade_->onFinished.Count(), 1u);
  UIPanel::Show(*fade_);
  Frames(6);
  EXPECT_TRUE(shown());
}

TEST_F(UiPanel, HideWithOwnHandler) {
  UIPanel::Show(*fade_);
  Frames(2);
  // The Ref becomes empty when the object dies, while panel_ would go on holding the old address.
  Ref<GameObject> panel = panel_;
  UIPanel::Hide(*fade_, [&] { eng_.Destroy(panel_); });
  Frames(2);
  EXPECT_FALSE(panel) << "destroyed by the handler once hidden";
}

TEST_F(UiPanel, CopyOfAPanelGetsItsOwnHandler) {
  // A prototype set up to deactivate; its copies are hidden with handlers of their own.
  UIPanel::SetDeactivateOnFinish(*fade_);
  // Copied from an inactive panel, so it needs the Show below before its fade can run.
  GameObject* copy = eng_.Instantiate(*panel_);
  Ref<GameObject> alive = copy;
  auto* copyFade = copy->GetComponent<TweenAlpha>();
  EXPECT_EQ(copyFade->onFinished.Count(), 0u) << "the prototype's handler is code: not copied";
  UIPanel::Show(*copyFade);
  Frames(2);
  // The fade takes two of the three frames below, and the handler runs at its end.
  UIPanel::Hide(*copyFade, [&] { eng_.Destroy(copy); });
  Frames(3);
  EXPECT_FALSE(alive);
}

TEST_F(UiPanel, SetDeactivateOnFinishRegistersOnce) {
  int other = 0;
  UIPanel::SetDeactivateOnFinish(*fade_);
  UIPanel::SetDeactivateOnFinish(*fade_);
  EXPECT_EQ(fade_->onFinished.Count(), 1u);
  panel_->SetActive(true);
  // The fade already stands at 0, so playing it backwards finishes in the first frame and triggers
  // the handler.
  fade_->PlayReverse();
  Frames(1);
  EXPECT_FALSE(panel_->activeSelf());

  // A tween that has a handler of its own keeps it.
  auto* otherFade = eng_.CreateGameObject("Other")->AddComponent<TweenAlpha>();
  otherFade->onFinished.Add([&] { ++other; });
  // The tween already has a handler, so none is added. When it finishes, only that handler runs
  // and the object stays active.
  UIPanel::SetDeactivateOnFinish(*otherFade);
  EXPECT_EQ(otherFade->onFinished.Count(), 1u);
  Frames(4);
  EXPECT_EQ(other, 1);
  EXPECT_TRUE(otherFade->gameObject().activeSelf());
}

TEST_F(UiPanel, AButtonActsOncePerAppearanceOfItsPanel) {
  GameObject* button = eng_.CreateGameObject("BConnect");
  button->transform().SetParent(&panel_->transform(), false);
  auto* b = button->AddComponent<UIButton>();
  int clicks = 0;
  // The button's action hides its own panel, as the couple button does.
  auto click = [&] {
    // The first click starts the hide, and from then on canClick refuses until the panel is shown
    // again. That is why two clicks in a row count once.
    if (!b->canClick()) return;
    ++clicks;
    UIPanel::Hide(*fade_);
  };
  UIPanel::Show(*fade_);
  Frames(2);
  click();
  click();  // during the slide-out
  EXPECT_EQ(clicks, 1);
  Frames(2);
  EXPECT_FALSE(panel_->activeSelf());
  // No frame runs between this show and the next click, so the button has to be ready at once, not
  // when the fade ends.
  UIPanel::Show(*fade_);
  EXPECT_TRUE(b->canClick()) << "shown again, it takes a tap while sliding in";
  click();
  EXPECT_EQ(clicks, 2);
}

}  // namespace
}  // namespace engine
