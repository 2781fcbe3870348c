// Event handlers and the controls that raise them: buttons, progress bars, toggles.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/ui/UIButton.h"
#include "engine/ui/UIProgressBar.h"
#include "engine/ui/UIToggle.h"

namespace engine {
namespace {

/// Writes every call of its named methods into a shared journal as "<object>.<method>(<sender>)".
class UiEventProbe : public Behaviour {
  ENGINE_TYPE(UiEventProbe, Behaviour)

 public:
  std::vector<std::string>* journal = nullptr;
  // A null sender is written as "null", so a run without a sender can still be read in the
  // journal.
  void Pressed(GameObject* sender) { Note("Pressed", sender ? sender->name : "null"); }
  void Ping() { Note("Ping", ""); }
  void Boom() { throw std::runtime_error("probe failure"); }
  // Bindings reach a method through the string registered here, so renaming one means changing the
  // tests' binding strings too.
  static void Describe(TypeBuilder<UiEventProbe>& b) {
    b.Method("Pressed", &UiEventProbe::Pressed).Method("Ping", &UiEventProbe::Ping).Method("Boom", &UiEventProbe::Boom);
  }

 private:
  void Note(const char* method, const std::string& arg) {
    // A probe without a journal drops the note, so its methods may be called before a test
    // attaches one.
    if (journal) journal->push_back(gameObject().name + "." + method + "(" + arg + ")");
  }
};
ENGINE_DEFINE_TYPE(UiEventProbe)

/// A second type with a method of the same name, to tell "Type.Method" from "Method".
class UiOtherProbe : public Behaviour {
  ENGINE_TYPE(UiOtherProbe, Behaviour)

 public:
  std::vector<std::string>* journal = nullptr;
  // Unlike Note, this does not check the journal, so a test must set it before a binding can reach
  // this Ping.
  void Ping() { journal->push_back(gameObject().name + ".OtherPing()"); }
  static void Describe(TypeBuilder<UiOtherProbe>& b) { b.Method("Ping", &UiOtherProbe::Ping); }
};
ENGINE_DEFINE_TYPE(UiOtherProbe)

class UiEvents : public ::testing::Test {
 protected:
  GameObject* Listener(const char* name) {
    GameObject* go = eng_.CreateGameObject(name);
    go->AddComponent<UiEventProbe>()->journal = &journal_;
    return go;
  }
  // Builds the kind of handler a scene holds: an object plus the text "Type.Method" or "Method".
  // The text is not checked here; a wrong one shows up only as a logged warning, as
  // BrokenBindingsWarnAndDoNothing demonstrates.
  static EventDelegate Bind(GameObject* target, std::string method) {
    EventDelegate d;
    d.target = target;
    d.method = std::move(method);
    return d;
  }
  // Declared first and so destroyed last: the journal is already gone when the engine tears down
  // its probes, which hold raw pointers to it. A probe must therefore not write notes while it is
  // being destroyed.
  Engine eng_;
  std::vector<std::string> journal_;
  EventDelegateList list_;
};

TEST_F(UiEvents, HandlersRunInTheOrderAdded) {
  GameObject* listener = Listener("L");
  GameObject* sender = eng_.CreateGameObject("Sender");
  list_.Add([&] { journal_.push_back("first"); });
  list_.Add(Bind(listener, "UiEventProbe.Pressed"));
  list_.Add([&] { journal_.push_back("last"); });
  // The sender given here becomes the argument of Pressed, while the two lambdas run without one.
  list_.Execute(sender);
  EXPECT_EQ(journal_, (std::vector<std::string>{"first", "L.Pressed(Sender)", "last"}));
  EXPECT_EQ(list_.Count(), 3u) << "handlers stay after running";
}

TEST_F(UiEvents, RemoveByIdAndByIndex) {
  DelegateId a = list_.Add([&] { journal_.push_back("a"); });
  DelegateId b = list_.Add([&] { journal_.push_back("b"); });
  list_.Add([&] { journal_.push_back("c"); });
  EXPECT_NE(a, b);
  EXPECT_TRUE(list_.Remove(b));
  EXPECT_FALSE(list_.Remove(b)) << "already gone";
  EXPECT_FALSE(list_.Remove(0));
  // Index 0 is a. With b already removed, this leaves only c, which the out-of-range call after it
  // must not touch.
  list_.RemoveAt(0);
  list_.RemoveAt(5);  // out of range: nothing
  list_.Execute(nullptr);
  EXPECT_EQ(journal_, (std::vector<std::string>{"c"}));
  list_.Clear();
  EXPECT_EQ(list_.Count(), 0u);
}

TEST_F(UiEvents, ChangesMadeByAHandlerWhileTheListRuns) {
  DelegateId later = 0;
  DelegateId self = 0;
  list_.Add([&] { journal_.push_back("a"); });
  // The id exists only once Add has returned, so the handler captures self and later by reference
  // and reads them when the list runs.
  self = list_.Add([&] {
    journal_.push_back("b removes itself and c, adds d");
    // The handler goes on using its captures after removing itself, so the list has to keep the
    // running callback alive until it returns.
    list_.Remove(self);
    list_.Remove(later);
    list_.Add([&] { journal_.push_back("d"); });
  });
  later = list_.Add([&] { journal_.push_back("c"); });
  list_.Add([&] { journal_.push_back("e"); });

  // In this first run c is removed before its turn and skipped, and d, added midway, does not run
  // yet. In the second run b is gone and d comes last, because it was appended behind e.
  list_.Execute(nullptr);
  EXPECT_EQ(journal_, (std::vector<std::string>{"a", "b removes itself and c, adds d", "e"}));
  journal_.clear();
  list_.Execute(nullptr);
  EXPECT_EQ(journal_, (std::vector<std::string>{"a", "e", "d"}));
}

TEST_F(UiEvents, ClearingFromAHandlerStopsTheRest) {
  list_.Add([&] {
    journal_.push_back("a");
    // The handler that clears the list still finishes, but b, which was waiting behind it, must
    // not run.
    list_.Clear();
  });
  list_.Add([&] { journal_.push_back("b"); });
  list_.Execute(nullptr);
  EXPECT_EQ(journal_, (std::vector<std::string>{"a"}));
  EXPECT_EQ(list_.Count(), 0u);
}

TEST_F(UiEvents, AnExceptionIsLoggedAndTheOthersStillRun) {
  GameObject* listener = Listener("L");
  list_.Add([] { throw std::runtime_error("callback failure"); });
  list_.Add(Bind(listener, "Boom"));
  list_.Add([&] { journal_.push_back("after"); });
  // Remembers where the log ends, so that only messages written from here on can satisfy the
  // checks below.
  std::size_t mark = DeviceLog().Size();
  // One failure comes from a callback and one from a method bound by name. Neither may escape
  // Execute, or "after" would never be written.
  list_.Execute(listener);
  EXPECT_EQ(journal_, (std::vector<std::string>{"after"}));
  EXPECT_TRUE(DeviceLog().Contains("callback failure", mark));
  EXPECT_TRUE(DeviceLog().Contains("probe failure", mark));
}

TEST_F(UiEvents, SceneBindingsPickTheirMethod) {
  GameObject* target = Listener("T");
  // Added after the UiEventProbe that Listener attached. The order matters: it puts T.Ping() first
  // for plain "Ping" and makes it the one component that "Behaviour.Ping" picks.
  target->AddComponent<UiOtherProbe>()->journal = &journal_;
  GameObject* sender = eng_.CreateGameObject("Button");
  struct Case {
    const char* method;
    std::vector<std::string> calls;
  } cases[] = {
      {"UiEventProbe.Ping", {"T.Ping()"}},
      {"UiOtherProbe.Ping", {"T.OtherPing()"}},
      {"Ping", {"T.Ping()", "T.OtherPing()"}},  // every behaviour that has it
      {"Behaviour.Ping", {"T.Ping()"}},         // a base type names the first component of it
      {"Pressed", {"T.Pressed(Button)"}},
  };
  for (const Case& c : cases) {
    journal_.clear();
    EventDelegateList list;
    list.Add(Bind(target, c.method));
    list.Execute(sender);
    EXPECT_EQ(journal_, c.calls) << c.method;
  }
}

TEST_F(UiEvents, BrokenBindingsWarnAndDoNothing) {
  GameObject* target = Listener("T");
  GameObject* gone = Listener("Gone");
  struct Case {
    EventDelegate binding;
    const char* warning;
  } cases[] = {
      {Bind(target, "Missing"), "has a method \"Missing\""},
      {Bind(target, "UiEventProbe.Missing"), "no method \"Missing\""},
      {Bind(target, "UIButton.Ping"), "has no UIButton"},
      {Bind(gone, "Ping"), "no target"},
  };
  // Destroyed after the bindings were built, so the last case holds a target that existed when
  // bound and has since vanished. It must be reported as missing, not called.
  eng_.DestroyImmediate(gone);
  for (Case& c : cases) {
    std::size_t mark = DeviceLog().Size();
    EventDelegateList list;
    list.Add(c.binding);
    list.Execute(target);
    EXPECT_TRUE(DeviceLog().Contains(c.warning, mark)) << c.binding.method << ": " << c.warning;
  }
  // No probe may have run, not even for "UIButton.Ping", although T does have a Ping on another
  // type.
  EXPECT_TRUE(journal_.empty());
}

TEST_F(UiEvents, InstantiateCopiesBindingsIntoTheCopy) {
  GameObject* panel = Listener("Panel");
  GameObject* button = eng_.CreateGameObject("B", &panel->transform());
  auto* b = button->AddComponent<UIButton>();
  // The target is the button's own parent, so it lies inside the tree that is copied below. That
  // is what lets the copy's binding be redirected from the panel to its copy.
  b->onClick.Add(Bind(panel, "Pressed"));
  b->onClick.Add([&] { journal_.push_back("code handler"); });

  GameObject* copy = eng_.Instantiate(*panel);
  // Both probes share the journal, and the object name in each note tells whether the original or
  // the copy was called.
  copy->GetComponent<UiEventProbe>()->journal = &journal_;
  auto* copied = copy->transform().Find("B")->gameObject().GetComponent<UIButton>();
  EXPECT_EQ(copied->onClick.Count(), 1u) << "code handlers are not copied";
  EXPECT_EQ(copied->onClick.items[0].target.get(), copy);
  copied->OnClick();
  EXPECT_EQ(journal_, (std::vector<std::string>{"Panel(Clone).Pressed(B)"}));
  copied->onClick.RemoveAt(0);
  EXPECT_TRUE(copied->onClick.items.empty()) << "indexes count handlers only";
}

TEST_F(UiEvents, ButtonClicksOnlyWhenEnabled) {
  struct Case {
    bool isEnabled, behaviourEnabled, objectActive, clicks;
  } cases[] = {
      {true, true, true, true},
      {false, true, true, false},
      {true, false, true, false},
      {true, true, false, false},
  };
  for (const Case& c : cases) {
    // Each case needs a new button, because the handler refers to this round's clicks and seen.
    // Clicking a button left from an earlier round would write to variables that no longer exist.
    GameObject* go = eng_.CreateGameObject("B");
    auto* button = go->AddComponent<UIButton>();
    int clicks = 0;
    UIButton* seen = nullptr;
    button->onClick.Add([&] {
      ++clicks;
      seen = UIButton::current;
    });
    // Three separate switches: the button's own flag, the behaviour's enabled state and the
    // object's active state. Any one of them being off blocks the click.
    button->isEnabled = c.isEnabled;
    button->SetEnabled(c.behaviourEnabled);
    go->SetActive(c.objectActive);
    go->SendMessage("OnClick");
    EXPECT_EQ(clicks, c.clicks ? 1 : 0) << c.isEnabled << c.behaviourEnabled << c.objectActive;
    EXPECT_EQ(seen, c.clicks ? button : nullptr);
    EXPECT_EQ(UIButton::current, nullptr);
  }
}

TEST_F(UiEvents, ButtonPassesItsObjectToBoundMethods) {
  GameObject* listener = Listener("Menu");
  GameObject* go = eng_.CreateGameObject("BStart");
  go->AddComponent<UIButton>()->onClick.Add(Bind(listener, "UiEventProbe.Pressed"));
  go->SendMessage("OnClick");
  EXPECT_EQ(journal_, (std::vector<std::string>{"Menu.Pressed(BStart)"}));
}

TEST_F(UiEvents, NestedClicksRestoreTheCurrentButton) {
  auto* outer = eng_.CreateGameObject("Outer")->AddComponent<UIButton>();
  auto* inner = eng_.CreateGameObject("Inner")->AddComponent<UIButton>();
  std::vector<UIButton*> seen;
  inner->onClick.Add([&] { seen.push_back(UIButton::current); });
  outer->onClick.Add([&] {
    // The inner click sets current to inner and must put outer back when it ends. If it merely
    // cleared current, the second entry would be null.
    inner->OnClick();
    seen.push_back(UIButton::current);
  });
  outer->OnClick();
  EXPECT_EQ(seen, (std::vector<UIButton*>{inner, outer}));
}

TEST_F(UiEvents, ProgressBarClampsAndSnaps) {
  struct Case {
    int steps;
    // With two or more steps the stored values lie 1/(steps-1) apart. For 5 steps that is 0.25, so
    // 0.3 is nearest to 0.25, 0.4 to 0.5 and 0.9 to 1.
    float set, stored;
  } cases[] = {
      {0, 0.37f, 0.37f}, {0, 1.5f, 1}, {0, -0.5f, 0},  {1, 0.37f, 0.37f},  // 1 step: continuous
      {5, 0.3f, 0.25f},  {5, 0.4f, 0.5f}, {5, 0.9f, 1}, {2, 0.49f, 0}, {2, 0.51f, 1}, {3, 2, 1},
  };
  auto* bar = eng_.CreateGameObject("Bar")->AddComponent<UIProgressBar>();
  for (const Case& c : cases) {
    bar->numberOfSteps = c.steps;
    // Sets a starting value without notifying, so that a case does not simply inherit the result
    // of the one before.
    bar->SetValue(0.123f, false);
    bar->SetValue(c.set);
    EXPECT_FLOAT_EQ(bar->value, c.stored) << c.steps << " steps, set " << c.set;
  }
}

TEST_F(UiEvents, ProgressBarNotifiesOnlyOnChange) {
  GameObject* go = eng_.CreateGameObject("Bar");
  auto* bar = go->AddComponent<UISlider>();
  bar->numberOfSteps = 3;
  std::vector<float> seen;
  bar->onChange.Add([&] {
    EXPECT_EQ(UIProgressBar::current, bar);
    seen.push_back(UIProgressBar::current->value);
  });
  bar->SetValue(0.5f);
  bar->SetValue(0.6f);  // snaps to 0.5: no change
  // A silent set still stores the value. Were it not stored, the next call, clamped from 7 to 1,
  // would count as a change and be reported.
  bar->SetValue(1, false);
  bar->SetValue(7);  // clamps to 1: no change
  bar->SetValue(0);
  EXPECT_EQ(seen, (std::vector<float>{0.5f, 0}));
  EXPECT_EQ(UIProgressBar::current, nullptr);
}

TEST_F(UiEvents, ToggleFlipsOnClickAndNotifiesOnChange) {
  GameObject* go = eng_.CreateGameObject("Sound");
  auto* toggle = go->AddComponent<UIToggle>();
  std::vector<bool> seen;
  toggle->onChange.Add([&] {
    EXPECT_EQ(UIToggle::current, toggle);
    seen.push_back(toggle->value);
  });
  // The toggle starts off, so the two clicks report true and then false.
  go->SendMessage("OnClick");
  go->SendMessage("OnClick");
  toggle->SetValue(false);  // already off
  // Changes the value without a report, which leaves it true for the disabled click below to try
  // to flip.
  toggle->SetValue(true, false);
  toggle->SetEnabled(false);
  go->SendMessage("OnClick");  // a disabled toggle ignores taps
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  EXPECT_TRUE(toggle->value);
  EXPECT_EQ(UIToggle::current, nullptr);
}

}  // namespace
}  // namespace engine
