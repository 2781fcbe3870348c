// Input blocking: widgets that swallow touches beginning on them for every widget beneath.
#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "engine/ui/UIButton.h"
#include "engine/ui/UIInput.h"
#include "engine/ui/UIRoot.h"
#include "engine/ui/UIWidget.h"

namespace engine {
namespace {

class UiBlocking : public ::testing::Test {
 protected:
  UiBlocking() {
    eng_.AddModule(std::make_unique<UIInput>());
    input_ = UIInput::Of(eng_);
    root_ = eng_.CreateGameObject("UIRoot");
    root_->AddComponent<UIRoot>();
    // Positions are centres, so the button spans x 60 to 140 and y 30 to 70 at depth 5. The cases
    // below are laid out around its centre, (100, 50).
    button_ = Widget("BPlay", root_, {100, 50, 0}, 5, 80, 40);
    button_->AddComponent<UIButton>()->onClick.Add([this] { ++clicks_; });
  }
  GameObject* Widget(const char* name, GameObject* parent, Vector3 pos, int depth, int w, int h, bool blocks = false) {
    GameObject* go = eng_.CreateGameObject(name, &parent->transform());
    go->transform().SetLocalPosition(pos);
    auto* widget = go->AddComponent<UIWidget>();
    widget->depth = depth;
    widget->width = w;
    widget->height = h;
    widget->blocksInput = blocks;
    return go;
  }
  // A tap takes effect in the next frame, so one is run before counting. The result counts
  // button_'s clicks alone, whatever the target; other buttons need their own counter.
  int Tap(GameObject* target) {
    int before = clicks_;
    input_->Tap(*target);
    eng_.RunFrame(1.0 / 60);
    return clicks_ - before;
  }

  Engine eng_;
  UIInput* input_ = nullptr;
  GameObject* root_ = nullptr;
  GameObject* button_ = nullptr;
  int clicks_ = 0;
};

struct BlockCase {
  const char* name;
  Vector3 position;  // of the blocker, relative to the root (the button is at 100, 50)
  int depth;
  int width, height;
  bool blocks, active, enabled;
  int clicks;
  // Lets googletest print a case by its name instead of its raw bytes.
  friend void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }
};

// Takes the parameter interface alone, since UiBlocking already derives from Test and
// TestWithParam would bring in a second Test base.
class UiBlockingCases : public UiBlocking, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(UiBlockingCases, ATapReachesItsTargetUnlessABlockerCoversItFromAbove) {
  const BlockCase& c = GetParam();
  GameObject* blocker = Widget("Overlay", root_, c.position, c.depth, c.width, c.height, c.blocks);
  blocker->GetComponent<UIWidget>()->SetEnabled(c.enabled);
  blocker->SetActive(c.active);
  EXPECT_EQ(Tap(button_), c.clicks);
}

// A tap lands on the target's centre, and that point alone decides. JustBesideIt spans x 125 to
// 275 and overlaps the button up to 140, but misses 100, so the click arrives. EdgeOnThePoint
// spans 100 to 200: an edge counts as covering. Depth has to be greater, as 5 against 5 doesn't
// block.
INSTANTIATE_TEST_SUITE_P(
    Overlays, UiBlockingCases,
    ::testing::Values(BlockCase{"FullScreenAbove", {0, 0, 0}, 10, 1280, 720, true, true, true, 0},
                      BlockCase{"NotBlocking", {0, 0, 0}, 10, 1280, 720, false, true, true, 1},
                      BlockCase{"Below", {0, 0, 0}, 4, 1280, 720, true, true, true, 1},
                      BlockCase{"SameDepth", {0, 0, 0}, 5, 1280, 720, true, true, true, 1},
                      BlockCase{"Inactive", {0, 0, 0}, 10, 1280, 720, true, false, true, 1},
                      BlockCase{"Disabled", {0, 0, 0}, 10, 1280, 720, true, true, false, 1},
                      BlockCase{"CoversThePoint", {120, 60, 0}, 10, 60, 40, true, true, true, 0},
                      BlockCase{"JustBesideIt", {200, 50, 0}, 10, 150, 40, true, true, true, 1},
                      BlockCase{"EdgeOnThePoint", {150, 50, 0}, 10, 100, 10, true, true, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UiBlocking, APopUpBlocksWhatIsBehindItButNotItsOwnButtons) {
  GameObject* popup = Widget("Popup", root_, {0, 0, 0}, 20, 1280, 720, true);
  GameObject* yes = Widget("BYes", popup, {100, 50, 0}, 21, 80, 40);
  int yesClicks = 0;
  yes->AddComponent<UIButton>()->onClick.Add([&] { ++yesClicks; });
  EXPECT_EQ(Tap(button_), 0) << "behind the pop-up";
  Tap(yes);
  EXPECT_EQ(yesClicks, 1) << "on the pop-up";
  // A blocking part of the pop-up itself, above its button, still blocks it.
  Widget("Shade", popup, {100, 50, 0}, 30, 10, 10, true);
  // The shade spans x 95 to 105 and y 45 to 55, over the centre of BYes. Sharing a parent gives it
  // no exemption: depth 30 over 21 decides.
  Tap(yes);
  EXPECT_EQ(yesClicks, 1);
  // Takes its child Shade out too, so nothing above button_ blocks any more.
  popup->SetActive(false);
  EXPECT_EQ(Tap(button_), 1) << "gone with the pop-up";
}

TEST_F(UiBlocking, AHeldPressStillReleasesWhenAnOverlayAppears) {
  button_->GetComponent<UIButton>()->onClick.Clear();
  input_->Press(*button_);
  eng_.RunFrame(1.0 / 60);
  EXPECT_TRUE(input_->IsHeld(*button_));
  // Blocking is decided when a press begins, so this overlay doesn't keep the held button from
  // getting its release.
  Widget("Overlay", root_, {0, 0, 0}, 10, 1280, 720, true);
  input_->Release(*button_);
  eng_.RunFrame(1.0 / 60);
  EXPECT_FALSE(input_->IsHeld(*button_));
  input_->Press(*button_);
  eng_.RunFrame(1.0 / 60);
  EXPECT_FALSE(input_->IsHeld(*button_)) << "a new press under the overlay is swallowed";
}

}  // namespace
}  // namespace engine
