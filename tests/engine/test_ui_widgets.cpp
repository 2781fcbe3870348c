// Widgets, screen coordinates and the UI fields read from scene files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/ui/Tweens.h"
#include "engine/ui/UIButton.h"
#include "engine/ui/UILabel.h"
#include "engine/ui/UIProgressBar.h"
#include "engine/ui/UIRoot.h"
#include "engine/ui/UISprite.h"
#include "engine/ui/UIToggle.h"
#include "engine/ui/UiTypes.h"

namespace engine {
namespace {

// A colour tag is exactly six hex digits of either case in square brackets, and [-] ends a colour.
// Other bracketed text is ordinary, so five or seven digits, [b] and a tag without its closing
// bracket come through unchanged. A [-] with nothing to end is dropped too. In [[88BB33]x the
// first bracket starts no tag and is kept, and the search must go on at the very next character to
// find the tag.
TEST(UiLabel, PlainTextStripsColourMarkup) {
  struct Case {
    const char* text;
    const char* plain;
  } cases[] = {
      {"[88BB33]12[-] km", "12 km"},
      {"plain", "plain"},
      {"", ""},
      {"[ffcc00]lower case hex[-]", "lower case hex"},
      {"[FF0000]a[00FF00]b[-]c[-]d", "abcd"},
      {"[-][-]", ""},
      {"[88BB3]five digits[-]", "[88BB3]five digits"},
      {"[88BB33A]seven digits", "[88BB33A]seven digits"},
      {"[GGBB33]not hex", "[GGBB33]not hex"},
      {"[b]bold is not a colour", "[b]bold is not a colour"},
      {"unterminated [88BB33", "unterminated [88BB33"},
      {"[[88BB33]x", "[x"},
      {"[--]", "[--]"},
      {"$ [88BB33]1,200[-]", "$ 1,200"},
  };
  Engine eng;
  auto* label = eng.CreateGameObject("Label")->AddComponent<UILabel>();
  for (const Case& c : cases) {
    label->text = c.text;
    EXPECT_EQ(label->plainText(), c.plain) << c.text;
    EXPECT_EQ(label->text, c.text) << "the text keeps its markup";
  }
}

// finalAlpha() is the widget's own alpha times that of the widgets on the objects above it: 0.5 ·
// 0.5 gives 0.25 for the icon. The walk has to pass through Group, which has no widget, instead of
// ending there.
TEST(UiWidget, FinalAlphaMultipliesTheWidgetsAbove) {
  Engine eng;
  auto* panel = eng.CreateGameObject("Panel");
  auto* group = eng.CreateGameObject("Group", &panel->transform());  // no widget: counts as 1
  auto* icon = eng.CreateGameObject("Icon", &group->transform());
  auto* panelWidget = panel->AddComponent<UIWidget>();
  auto* iconWidget = icon->AddComponent<UISprite>();
  panelWidget->alpha = 0.5f;
  iconWidget->alpha = 0.5f;
  EXPECT_FLOAT_EQ(iconWidget->finalAlpha(), 0.25f);
  EXPECT_FLOAT_EQ(panelWidget->finalAlpha(), 0.5f) << "children do not affect their parent";
  // The panel changes after the icon's product was read once, so a product remembered from then
  // would show here as 0.25.
  panelWidget->alpha = 0;
  EXPECT_FLOAT_EQ(iconWidget->finalAlpha(), 0);
}

// A screen position is half the root's authored size plus the offset of the object from that root.
// For Button that is 400 - 100 + 10 = 310 and 300 + 50 - 20 = 330. HUD's own place at 1000, 500
// has to cancel out, which a root at the origin would not show.
TEST(UiScreen, PositionIsRelativeToTheNearestRoot) {
  Engine eng;
  // A root away from the world origin, with an authored size other than the default.
  auto* hud = eng.CreateGameObject("HUD");
  hud->transform().SetLocalPosition({1000, 500, 0});
  auto* root = hud->AddComponent<UIRoot>();
  root->manualWidth = 800;
  root->manualHeight = 600;
  auto* panel = eng.CreateGameObject("Panel", &hud->transform());
  panel->transform().SetLocalPosition({-100, 50, 0});
  auto* button = eng.CreateGameObject("Button", &panel->transform());
  button->transform().SetLocalPosition({10, -20, 0});
  auto* free = eng.CreateGameObject("Free");
  free->transform().SetLocalPosition({30, -40, 0});
  auto* inner = eng.CreateGameObject("Inner", &panel->transform());
  inner->AddComponent<UIRoot>();  // 1280x720 at the world position of Inner
  // Deep has two roots above it. Measured from Inner it lies at 640 + 5 across; measured from HUD
  // it would come out at 400 - 100 + 5 = 305, so the case tells the two apart.
  auto* deep = eng.CreateGameObject("Deep", &inner->transform());
  deep->transform().SetLocalPosition({5, 5, 0});

  struct Case {
    GameObject* object;
    Vector2 expected;
  } cases[] = {
      {hud, {400, 300}},             // the root itself is the centre of its screen
      {panel, {300, 350}},           // 400 - 100, 300 + 50
      {button, {310, 330}},
      {free, {670, 320}},            // no root: 1280x720 centred on the origin
      {deep, {645, 365}},            // the nearest root wins
  };
  for (const Case& c : cases) {
    Vector2 p = UIScreenPosition(*c.object);
    EXPECT_FLOAT_EQ(p.x, c.expected.x) << c.object->name;
    EXPECT_FLOAT_EQ(p.y, c.expected.y) << c.object->name;
  }
  auto* widget = button->AddComponent<UILabel>();
  EXPECT_EQ(widget->ScreenPosition(), UIScreenPosition(*button));
}

// Loads scene text through the engine's loader and collects what was logged as errors. GoogleTest
// makes a new fixture for each test, so the objects in eng_ belong to one test, while the log is
// reached through a global function and is therefore read from a mark.
class UiSceneFile : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterUiTypes();
    // Taken after the registration, so lines written before or during it do not count as errors of
    // the scene.
    logMark_ = DeviceLog().Size();
  }
  std::vector<GameObject*> Build(const char* text) {
    return eng_.scenes().Build(nlohmann::json::parse(text), SceneId{0}, nullptr, "ui-test");
  }
  /// Errors the loader wrote since the test started.
  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    for (const LogLine& line : DeviceLog().Since(logMark_))
      if (line.level == LogLevel::Error) out.push_back(line.text);
    return out;
  }
  Engine eng_;
  std::size_t logMark_ = 0;
};

TEST_F(UiSceneFile, EveryUiTypeIsRegisteredByName) {
  for (const char* name : {"UIRoot", "UIWidget", "UILabel", "UISprite", "UITexture", "UIButton", "UIProgressBar",
                           "UISlider", "UIToggle", "UITweener", "TweenPosition", "TweenAlpha", "TweenScale",
                           "TweenColor"})
    EXPECT_NE(Types::Find(name), nullptr) << name;
}

// One scene covers nested children, enum names, two colour notations and callback targets. Targets
// are paths from the top of the hierarchy and may point back at a parent, as BContinue does with
// Pause.
TEST_F(UiSceneFile, FieldsLoadUnderTheirNames) {
  Build(R"({"objects": [{
    "name": "UIRoot",
    "components": [{"type": "UIRoot", "fields": {"manualWidth": 1024, "manualHeight": 768}}],
    "children": [{
      "name": "Pause",
      "components": [
        {"type": "UISprite", "fields": {"alpha": 0.5, "depth": 3, "color": "#FF000080", "width": 300,
                                        "height": 200, "spriteName": "panel", "atlas": "hud"}},
        {"type": "TweenAlpha", "enabled": false,
         "fields": {"from": 0, "to": 1, "duration": 0.3, "delay": 0.1, "ignoreTimeScale": false,
                    "style": "PingPong", "tweenGroup": 2,
                    "onFinished": [{"target": "UIRoot/Pause", "method": "UISprite.Missing"}]}}
      ],
      "children": [
        {"name": "Title", "components": [{"type": "UILabel", "fields": {"text": "[FFCC00]Paused[-]"}}]},
        {"name": "Photo", "components": [{"type": "UITexture", "fields": {"textureName": "truck"}}]},
        {"name": "BContinue", "components": [{"type": "UIButton", "fields": {
          "isEnabled": false,
          "onClick": [{"target": "UIRoot/Pause#TweenAlpha", "method": "TweenAlpha.PlayReverse"}]}}]},
        {"name": "Volume", "components": [{"type": "UISlider", "fields": {"value": 0.4, "numberOfSteps": 6,
          "onChange": [{"target": "UIRoot", "method": "Refresh"}]}}]},
        {"name": "Sound", "components": [{"type": "UIToggle", "fields": {"value": true}}]},
        {"name": "Arrow", "components": [
          {"type": "TweenPosition", "enabled": false,
           "fields": {"from": [0, 0, 0], "to": [0, 20, 0], "worldSpace": true, "style": "Loop"}},
          {"type": "TweenScale", "enabled": false, "fields": {"from": [1, 1, 1], "to": [2, 2, 1]}},
          {"type": "TweenColor", "enabled": false, "fields": {"from": [1, 1, 1, 1], "to": "#00FF00"}}]}
      ]
    }]
  }]})");
  // The message is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(Errors().empty()) << Errors().front();

  auto* root = eng_.Find("UIRoot")->GetComponent<UIRoot>();
  EXPECT_EQ(root->manualWidth, 1024);
  EXPECT_EQ(root->manualHeight, 768);

  GameObject* pause = eng_.Find("UIRoot/Pause");
  auto* sprite = pause->GetComponent<UISprite>();
  EXPECT_FLOAT_EQ(sprite->alpha, 0.5f);
  EXPECT_EQ(sprite->depth, 3);
  EXPECT_FLOAT_EQ(sprite->color.r, 1);
  EXPECT_FLOAT_EQ(sprite->color.g, 0);
  // The last two digits are the alpha: hex 80 is 128, and 128 / 255 is about 0.502, hence not
  // compared with 0.5.
  EXPECT_NEAR(sprite->color.a, 128 / 255.f, 1e-6);
  EXPECT_EQ(sprite->width, 300);
  EXPECT_EQ(sprite->height, 200);
  EXPECT_EQ(sprite->spriteName, "panel");
  EXPECT_EQ(sprite->atlas, "hud");

  auto* fade = pause->GetComponent<TweenAlpha>();
  EXPECT_FALSE(fade->enabled());
  EXPECT_FLOAT_EQ(fade->from, 0);
  EXPECT_FLOAT_EQ(fade->to, 1);
  EXPECT_FLOAT_EQ(fade->duration, 0.3f);
  EXPECT_FLOAT_EQ(fade->delay, 0.1f);
  EXPECT_FALSE(fade->ignoreTimeScale);
  EXPECT_EQ(fade->style, UITweener::Style::PingPong);
  EXPECT_EQ(fade->tweenGroup, 2);
  ASSERT_EQ(fade->onFinished.Count(), 1u);
  EXPECT_EQ(fade->onFinished.items[0].target.get(), pause);
  EXPECT_EQ(fade->onFinished.items[0].method, "UISprite.Missing");

  EXPECT_EQ(eng_.Find("UIRoot/Pause/Title")->GetComponent<UILabel>()->text, "[FFCC00]Paused[-]");
  EXPECT_EQ(eng_.Find("UIRoot/Pause/Photo")->GetComponent<UITexture>()->textureName, "truck");

  auto* button = eng_.Find("UIRoot/Pause/BContinue")->GetComponent<UIButton>();
  EXPECT_FALSE(button->isEnabled);
  ASSERT_EQ(button->onClick.Count(), 1u);
  EXPECT_EQ(button->onClick.items[0].target.get(), pause) << "a #Type suffix still targets the object";
  EXPECT_EQ(button->onClick.items[0].method, "TweenAlpha.PlayReverse");

  auto* slider = eng_.Find("UIRoot/Pause/Volume")->GetComponent<UISlider>();
  // A slider is also a progress bar, so asking for the base type must return this same component.
  EXPECT_EQ(eng_.Find("UIRoot/Pause/Volume")->GetComponent<UIProgressBar>(), slider);
  EXPECT_EQ(slider->numberOfSteps, 6);
  // Six steps lie 0.2 apart, so 0.4 is already on one and loads unchanged.
  EXPECT_FLOAT_EQ(slider->value, 0.4f);
  ASSERT_EQ(slider->onChange.Count(), 1u);
  EXPECT_EQ(slider->onChange.items[0].target.get(), eng_.Find("UIRoot"));

  EXPECT_TRUE(eng_.Find("UIRoot/Pause/Sound")->GetComponent<UIToggle>()->value);

  GameObject* arrow = eng_.Find("UIRoot/Pause/Arrow");
  auto* move = arrow->GetComponent<TweenPosition>();
  EXPECT_EQ(move->to, Vector3(0, 20, 0));
  EXPECT_TRUE(move->worldSpace);
  EXPECT_EQ(move->style, UITweener::Style::Loop);
  EXPECT_EQ(arrow->GetComponent<TweenScale>()->to, Vector3(2, 2, 1));
  // A colour may be four numbers or a hex string; six digits leave out the alpha, which then is 1.
  EXPECT_EQ(arrow->GetComponent<TweenColor>()->to, (Color{0, 1, 0, 1}));
}

// An enum name the type does not know costs one error that quotes it. The object and its component
// are still built, and the style reads Once.
TEST_F(UiSceneFile, UnknownStyleIsReported) {
  Build(R"({"objects": [{"name": "A", "components": [
    {"type": "TweenAlpha", "enabled": false, "fields": {"style": "Bounce"}}]}]})");
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(Errors()[0].find("Bounce"), std::string::npos) << Errors()[0];
  EXPECT_EQ(eng_.Find("A")->GetComponent<TweenAlpha>()->style, UITweener::Style::Once);
}

// Out-of-range values go to the nearer end, 1.5 to 1 and -2 to 0. With steps the value moves to
// the nearest one: three steps are 0, 0.5 and 1, so 0.4 becomes 0.5. No frame runs between Build
// and the check, so loading alone has to do it.
TEST_F(UiSceneFile, ProgressValueOutOfRangeIsBroughtIntoRange) {
  struct Case {
    const char* fields;
    float value;
  } cases[] = {
      {R"({"value": 1.5})", 1},
      {R"({"value": -2})", 0},
      {R"({"value": 0.4, "numberOfSteps": 3})", 0.5f},
  };
  for (const Case& c : cases) {
    // nlohmann reads a braced list as an object when all its elements are pairs that begin with a
    // string, and as an array otherwise. The extra braces after "objects" and "components"
    // therefore make one-element arrays; removing them would change the document's shape.
    nlohmann::json doc = {{"objects", {{{"name", "Bar"},
                                        {"components", {{{"type", "UIProgressBar"},
                                                         {"fields", nlohmann::json::parse(c.fields)}}}}}}}};
    GameObject* bar = eng_.scenes().Build(doc, SceneId{0}, nullptr, "ui-test")[0];
    EXPECT_FLOAT_EQ(bar->GetComponent<UIProgressBar>()->value, c.value) << c.fields;
    eng_.DestroyImmediate(bar);
  }
}

}  // namespace
}  // namespace engine
