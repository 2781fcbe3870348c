// Touches delivered by UIInput: message order, touch counts and positions, vanished targets.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/ui/UIButton.h"
#include "engine/ui/UIProgressBar.h"
#include "engine/ui/UISprite.h"
#include "engine/ui/UIInput.h"
#include "engine/ui/UIRoot.h"

namespace engine {
namespace {

/// Notes each touch message with the touch count and position current at that moment, e.g.
/// "OnPress(true) n=1 at 650,360".
class UiTouchProbe : public Behaviour {
  ENGINE_TYPE(UiTouchProbe, Behaviour)

 public:
  // Filled by Note and emptied by the fixture's Seen, so each check covers only what arrived since
  // the previous one.
  std::vector<std::string> seen;
  std::function<void(const std::string&)> react;  // runs after each note

  void OnPress(bool down) { Note(down ? "OnPress(true)" : "OnPress(false)"); }
  void OnClick() { Note("OnClick"); }
  void OnDrag(Vector2 delta) { Note(fmt::format("OnDrag({},{})", delta.x, delta.y)); }
  void OnDragEnd() { Note("OnDragEnd"); }
  static void Describe(TypeBuilder<UiTouchProbe>& b) {
    b.Method("OnPress", &UiTouchProbe::OnPress)
        .Method("OnClick", &UiTouchProbe::OnClick)
        .Method("OnDrag", &UiTouchProbe::OnDrag)
        .Method("OnDragEnd", &UiTouchProbe::OnDragEnd);
  }

 private:
  // The current touch is meaningful only while a message is being handled, so target, count and
  // position are read here and not after the frame. The target check covers all four messages.
  void Note(const std::string& what) {
    Vector2 p = UIInput::currentTouchPosition();
    EXPECT_EQ(UIInput::currentTouchTarget(), &gameObject()) << what;
    seen.push_back(fmt::format("{} n={} at {},{}", what, Input::touchCount(), p.x, p.y));
    if (react) react(what);
  }
};
ENGINE_DEFINE_TYPE(UiTouchProbe)

/// Reads the touch count in Update, as gameplay code does.
class UiTouchCounter : public Behaviour {
  ENGINE_TYPE(UiTouchCounter, Behaviour)

 public:
  // Starts at -1, so a counter whose Update never ran cannot pass for one that saw no touches.
  int touches = -1;
  void Update() override { touches = Input::touchCount(); }
};
ENGINE_DEFINE_TYPE(UiTouchCounter)

class UiInput : public ::testing::Test {
 protected:
  UiInput() {
    eng_.AddModule(std::make_unique<UIInput>());
    // The engine owns the module; this pointer only borrows it and is valid as long as eng_ is.
    input_ = UIInput::Of(eng_);
    GameObject* root = eng_.CreateGameObject("UIRoot");
    root->AddComponent<UIRoot>();
    target_ = eng_.CreateGameObject("Button", &root->transform());
    // Local x 10 appears at screen x 650, which puts the root's origin at 640,360 with one unit
    // per pixel. The positions expected in the tests all build on this.
    target_->transform().SetLocalPosition({10, 0, 0});  // at 650,360 on the screen
    probe_ = target_->AddComponent<UiTouchProbe>();
    counter_ = eng_.CreateGameObject("Counter")->AddComponent<UiTouchCounter>();
  }
  void Frame() { eng_.RunFrame(1.0 / 30); }
  // Hands over the notes and leaves the probe's list empty.
  std::vector<std::string> Seen() {
    std::vector<std::string> out;
    out.swap(probe_->seen);
    return out;
  }

  Engine eng_;
  UIInput* input_ = nullptr;
  GameObject* target_ = nullptr;
  UiTouchProbe* probe_ = nullptr;
  UiTouchCounter* counter_ = nullptr;
};

TEST_F(UiInput, TapIsDeliveredInTheNextFrame) {
  ASSERT_NE(input_, nullptr);
  input_->Tap(*target_, 2);
  // Tap only queues a request; no message is sent until a frame runs.
  EXPECT_TRUE(Seen().empty());
  Frame();
  EXPECT_EQ(Seen(), (std::vector<std::string>{"OnPress(true) n=2 at 650,360", "OnPress(false) n=2 at 650,360",
                                              "OnClick n=2 at 650,360"}));
  EXPECT_EQ(counter_->touches, 2) << "the tap's touches last for its whole frame";
  // The frame after a tap must show that nothing lingers: no further messages, no counted touches
  // and no current target.
  Frame();
  EXPECT_TRUE(Seen().empty());
  EXPECT_EQ(counter_->touches, 0);
  EXPECT_EQ(UIInput::currentTouchTarget(), nullptr);
}

TEST_F(UiInput, TapClicksAButton) {
  int clicks = 0;
  target_->AddComponent<UIButton>()->onClick.Add([&] { ++clicks; });
  input_->Tap(*target_);
  Frame();
  // The tap reaches the button through the same OnClick message that the probe notes.
  EXPECT_EQ(clicks, 1);
}

TEST_F(UiInput, PressDragRelease) {
  input_->Press(*target_, 1);
  Frame();
  EXPECT_EQ(Seen(), (std::vector<std::string>{"OnPress(true) n=1 at 650,360"}));
  Frame();
  EXPECT_EQ(counter_->touches, 1) << "held";
  EXPECT_EQ(UIInput::currentTouchTarget(), target_);

  // Drags are offsets from the finger's last position: 650,360 plus -30,15 gives 620,375, and
  // adding 0,5 gives 620,380.
  input_->Drag(*target_, {-30, 15});
  Frame();
  input_->Drag(*target_, {0, 5});
  Frame();
  EXPECT_EQ(Seen(), (std::vector<std::string>{"OnDrag(-30,15) n=1 at 620,375", "OnDrag(0,5) n=1 at 620,380"}));
  Vector2 held = UIInput::currentTouchPosition();
  EXPECT_EQ(held, Vector2(620, 380)) << "between frames: the held touch";

  // A plain release drops the touch count to 0 before its messages go out and sends no OnClick.
  // The drag is ended first, and the last position stays readable in both handlers.
  input_->Release(*target_);
  Frame();
  EXPECT_EQ(Seen(), (std::vector<std::string>{"OnDragEnd n=0 at 620,380", "OnPress(false) n=0 at 620,380"}));
  EXPECT_EQ(counter_->touches, 0);
  EXPECT_FALSE(input_->IsHeld(*target_));
}

TEST_F(UiInput, ReleaseWithoutDragSendsNoDragEnd) {
  input_->Press(*target_, 3);
  Frame();
  EXPECT_EQ(counter_->touches, 3);
  // Without a drag in between, the release consists of OnPress(false) alone.
  input_->Release(*target_);
  Frame();
  EXPECT_EQ(Seen(), (std::vector<std::string>{"OnPress(true) n=3 at 650,360", "OnPress(false) n=0 at 650,360"}));
}

TEST_F(UiInput, PressWhereTheFingerIsAndAReleaseThatClicks) {
  // A mouse: pressed off the object's centre, lifted again without a drag, with the touches it
  // pressed with counted in the release's frame.
  input_->PressAt(*target_, {600, 340}, 2);
  Frame();
  // The true flag asks for a click. It also keeps the two touches counted throughout the release's
  // frame, where a plain release would show 0.
  input_->Release(*target_, true);
  Frame();
  EXPECT_EQ(Seen(), (std::vector<std::string>{"OnPress(true) n=2 at 600,340", "OnPress(false) n=2 at 600,340",
                                              "OnClick n=2 at 600,340"}));
  EXPECT_EQ(counter_->touches, 2);
  Frame();
  EXPECT_EQ(counter_->touches, 0);

  // Pressed and lifted within one frame (a quick click): the same.
  input_->PressAt(*target_, {610, 350}, 2);
  // Queued before any frame has run, so press, release and click all arrive in the single frame
  // below, in the order requested.
  input_->Release(*target_, true);
  Frame();
  EXPECT_EQ(Seen(), (std::vector<std::string>{"OnPress(true) n=2 at 610,350", "OnPress(false) n=2 at 610,350",
                                              "OnClick n=2 at 610,350"}));

  // After a drag the release ends the drag instead of clicking.
  input_->PressAt(*target_, {600, 340});
  input_->Drag(*target_, {5, 0});
  Frame();
  // The same flag after a drag changes nothing: there is no OnClick, and the count is already 0,
  // as with a plain release.
  input_->Release(*target_, true);
  Frame();
  EXPECT_EQ(Seen(), (std::vector<std::string>{"OnPress(true) n=1 at 600,340", "OnDrag(5,0) n=1 at 605,340",
                                              "OnDragEnd n=0 at 605,340", "OnPress(false) n=0 at 605,340"}));
}

TEST_F(UiInput, SliderFollowsTheFinger) {
  // A 200 px wide slider centred at 650,360: its left end is at x 550.
  auto* sprite = target_->AddComponent<UISprite>();
  // The value is the finger's distance from the left end divided by the width. At x 600 it is
  // (600-550)/200 = 0.25, and 50 further right it is 0.5.
  sprite->width = 200;
  auto* slider = target_->AddComponent<UISlider>();
  int changes = 0;
  slider->onChange.Add([&] { ++changes; });
  struct Case {
    float pressX, dragX, afterPress, afterDrag;
  };
  // The second case stays left of the slider, at 540 and then 510, so both values clamp to 0. The
  // third goes from 700, which is 0.75, to 800, beyond the right end at 750, and clamps to 1.
  for (const Case& c : {Case{600, 50, 0.25f, 0.5f}, Case{540, -30, 0, 0}, Case{700, 100, 0.75f, 1}}) {
    input_->PressAt(*target_, {c.pressX, 360});
    Frame();
    EXPECT_FLOAT_EQ(slider->value, c.afterPress) << c.pressX;
    input_->Drag(*target_, {c.dragX, 12});
    Frame();
    EXPECT_FLOAT_EQ(slider->value, c.afterDrag) << c.pressX << " + " << c.dragX;
    // Ends the round's touch; otherwise the next PressAt would meet an object that is already
    // pressed and be ignored.
    input_->Release(*target_);
    Frame();
  }
  // The reported values are 0.25, 0.5, 0, 0.75 and 1. The second case's drag leaves the value at 0
  // and adds nothing.
  EXPECT_EQ(changes, 5) << "onChange only when the value changed";
}

TEST_F(UiInput, DragOfAnObjectNotHeldIsAWholeGesture) {
  // With no press before it, the drag supplies its own press and release. All four messages come
  // in one frame, and the touch stays counted up to the last of them.
  input_->Drag(*target_, {100, 0});
  Frame();
  EXPECT_EQ(Seen(), (std::vector<std::string>{"OnPress(true) n=1 at 650,360", "OnDrag(100,0) n=1 at 750,360",
                                              "OnDragEnd n=1 at 750,360", "OnPress(false) n=1 at 750,360"}));
  EXPECT_FALSE(input_->IsHeld(*target_));
  Frame();
  EXPECT_EQ(counter_->touches, 0);
}

TEST_F(UiInput, HeldTouchesAddUp) {
  GameObject* other = eng_.CreateGameObject("Other");
  input_->Press(*target_, 1);
  // This object has no component that listens for touches, yet its two count towards the total of
  // 3 and remain after the other release.
  input_->Press(*other, 2);
  Frame();
  EXPECT_EQ(counter_->touches, 3);
  EXPECT_EQ(input_->heldTouches(), 3);
  input_->Release(*target_);
  Frame();
  EXPECT_EQ(counter_->touches, 2);
}

TEST_F(UiInput, RequestsMadeDuringDeliveryWaitForTheNextFrame) {
  probe_->react = [&](const std::string& what) {
    // A tap requested from inside OnClick must be queued, not run on the spot, or the first frame
    // would note more than three messages.
    if (what == "OnClick") input_->Tap(*target_);
  };
  input_->Tap(*target_);
  Frame();
  EXPECT_EQ(Seen().size(), 3u);
  // Cleared before the second frame, so that the repeated tap does not request yet another one.
  probe_->react = nullptr;
  Frame();
  EXPECT_EQ(Seen().size(), 3u);
}

TEST(UiInputTarget, ThatCannotReceiveGetsNothingAndAWarning) {
  struct Case {
    const char* name;
    // Runs between the request and the frame that would deliver it, so each case spoils a target
    // that was fine when the gesture was queued.
    std::function<void(Engine&, GameObject&)> spoil;
    const char* warning;
  } cases[] = {
      {"deactivated", [](Engine&, GameObject& go) { go.SetActive(false); }, "is inactive"},
      {"parent deactivated", [](Engine&, GameObject& go) { go.transform().parent()->gameObject().SetActive(false); },
       "is inactive"},
      {"destroy requested", [](Engine& e, GameObject& go) { e.Destroy(&go); }, "is being destroyed"},
      {"deleted", [](Engine& e, GameObject& go) { e.DestroyImmediate(&go); }, "was destroyed"},
  };
  const char* gestures[] = {"tap", "press", "drag"};
  for (const Case& c : cases) {
    for (const char* gesture : gestures) {
      Engine eng;
      eng.AddModule(std::make_unique<UIInput>());
      GameObject* parent = eng.CreateGameObject("Parent");
      GameObject* go = eng.CreateGameObject("Target", &parent->transform());
      // A Ref and not a plain pointer, because the "deleted" case destroys the probe. The test for
      // it below then skips reading its notes.
      Ref<UiTouchProbe> probe = go->AddComponent<UiTouchProbe>();
      auto* counter = eng.CreateGameObject("Counter")->AddComponent<UiTouchCounter>();
      UIInput& in = *UIInput::Of(eng);
      // Comparing pointers is enough here, since gesture is itself an element of the gestures
      // array.
      if (gesture == gestures[0]) in.Tap(*go);
      if (gesture == gestures[1]) in.Press(*go);
      if (gesture == gestures[2]) in.Drag(*go, {1, 1});
      c.spoil(eng, *go);
      std::size_t mark = DeviceLog().Size();
      eng.RunFrame(0.1);
      std::string where = std::string(c.name) + ", " + gesture;
      if (probe) {
        EXPECT_TRUE(probe->seen.empty()) << where;
      }
      // The path is expected even for the deleted object, so it cannot be looked up from the
      // target at delivery time.
      EXPECT_TRUE(DeviceLog().Contains(
          fmt::format("{} on \"Parent/Target\" not delivered: the object {}", gesture, c.warning), mark))
          << where;
      // A press that was dropped must not leave touches behind, neither in the count that gameplay
      // reads nor among the held ones.
      EXPECT_EQ(counter->touches, 0) << where;
      EXPECT_EQ(in.heldTouches(), 0) << where;
    }
  }
}

TEST_F(UiInput, HandlerThatDeactivatesTheTargetStopsTheGesture) {
  probe_->react = [&](const std::string& what) {
    // The target goes inactive in the middle of the tap, so the OnPress(false) and OnClick that
    // would follow are not sent.
    if (what == "OnPress(true)") target_->SetActive(false);
  };
  input_->Tap(*target_);
  Frame();
  EXPECT_EQ(Seen(), (std::vector<std::string>{"OnPress(true) n=1 at 650,360"}));
}

TEST_F(UiInput, HeldTargetDeactivatedOrDeleted) {
  input_->Press(*target_, 1);
  Frame();
  // Discards the note of the press, so that the check after the release starts from an empty list.
  Seen();
  // Released while inactive: the touch ends, but the object hears nothing.
  target_->SetActive(false);
  std::size_t mark = DeviceLog().Size();
  input_->Release(*target_);
  Frame();
  EXPECT_TRUE(Seen().empty());
  EXPECT_TRUE(DeviceLog().Contains("release on \"UIRoot/Button\" not delivered", mark));
  EXPECT_EQ(counter_->touches, 0);

  // Deleted while held: the touch goes with it.
  target_->SetActive(true);
  // Active again, the object accepts a new press, which shows that the undelivered release really
  // ended the first one.
  input_->Press(*target_, 2);
  Frame();
  // After the frames below, target_ and probe_ point to destroyed objects and must not be used.
  // counter_ sits on an object of its own and stays valid.
  eng_.Destroy(target_);
  Frame();
  Frame();
  EXPECT_EQ(counter_->touches, 0);
  EXPECT_EQ(UIInput::currentTouchTarget(), nullptr);
}

TEST_F(UiInput, ReleaseOrPressTwiceIsIgnored) {
  std::size_t mark = DeviceLog().Size();
  input_->Release(*target_);
  Frame();
  EXPECT_TRUE(DeviceLog().Contains("it is not pressed", mark));
  input_->Press(*target_);
  input_->Press(*target_);
  Frame();
  EXPECT_TRUE(DeviceLog().Contains("it is already pressed", mark));
  // Nothing has emptied the notes since the start, so a single entry shows that neither the stray
  // release nor the second press was delivered.
  EXPECT_EQ(Seen().size(), 1u);
  EXPECT_EQ(counter_->touches, 1);
}

}  // namespace
}  // namespace engine
