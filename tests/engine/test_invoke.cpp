// Methods called by name: Invoke, InvokeRepeating, CancelInvoke, IsInvoking and SendMessage.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <stdexcept>

#include "engine/Engine.h"
#include "engine/Time.h"
#include "tests/engine/support/Probe.h"

namespace coretest {
namespace {

using engine::GameObject;
using engine::MethodArg;
using Entries = std::vector<std::string>;

/// Records each call by name as "Label.Method(argument)@frame".
class Receiver : public engine::Behaviour {
  ENGINE_TYPE(Receiver, engine::Behaviour)

 public:
  std::string label = "R";

  // Binds each name string to a handler. The tests reach the handlers only through these strings,
  // so a renamed string must also change in the calls and in the table of message cases.
  static void Describe(engine::TypeBuilder<Receiver>& b) {
    b.Method("Tick", &Receiver::Tick)
        .Method("Other", &Receiver::Other)
        .Method("Flag", &Receiver::Flag)
        .Method("Count", &Receiver::Count)
        .Method("Scale", &Receiver::Scale)
        .Method("Say", &Receiver::Say)
        .Method("Aim", &Receiver::Aim)
        .Method("Point", &Receiver::Point)
        .Method("Fail", &Receiver::Fail)
        .Method("StopTicking", &Receiver::StopTicking);
  }

  void Tick() { Record("Tick", ""); }
  void Other() { Record("Other", ""); }
  void Flag(bool v) { Record("Flag", v ? "true" : "false"); }
  void Count(int v) { Record("Count", std::to_string(v)); }
  void Scale(float v) { Record("Scale", fmt::format("{}", v)); }
  void Say(const std::string& v) { Record("Say", v); }
  void Aim(engine::Vector2 v) { Record("Aim", fmt::format("{},{}", v.x, v.y)); }
  // Accepts null and records it as "null", which lets the MissingObject case tell an absent object
  // from a real one.
  void Point(GameObject* v) { Record("Point", v ? v->name : "null"); }
  void Fail() { throw std::runtime_error("handler failed"); }
  // Cancels from inside a call that was itself scheduled, so the pending calls change while the
  // engine is working through them.
  void StopTicking() {
    Record("StopTicking", "");
    CancelInvoke("Tick");
  }

 private:
  // Reads the frame count when the handler runs, not when the call was scheduled. The expected
  // "@60" therefore checks timing as well as delivery.
  void Record(const char* method, const std::string& arg) {
    Journal().push_back(fmt::format("{}.{}({})@{}", label, method, arg, engine::Time::frameCount()));
  }
};
ENGINE_DEFINE_TYPE(Receiver)

/// Inherits the receiver's methods and adds none.
class LoudReceiver : public Receiver {
  ENGINE_TYPE(LoudReceiver, Receiver)
};
ENGINE_DEFINE_TYPE(LoudReceiver)

class InvokeTest : public EngineTest {
 protected:
  // The initializer of receiver uses go, so go must stay declared before receiver: members are
  // initialized in declaration order.
  InvokeTest() : go(Make("Go")), receiver(go->AddComponent<Receiver>()) {}
  GameObject* go;
  Receiver* receiver;
};

// Invoke ----------------------------------------------------------------------------------------

TEST_F(InvokeTest, InvokeCallsOnceAfterTheDelayInGameTime) {
  receiver->Invoke("Tick", 1);
  EXPECT_TRUE(receiver->IsInvoking("Tick"));
  EXPECT_FALSE(receiver->IsInvoking("Other"));
  // Sixty frames make one second of game time here, so a delay of 1 falls due at frame 60.
  // Stopping at 59 first shows that the call does not come early.
  Frames(59);
  EXPECT_EQ(TakeJournal(), Entries{});
  Frames(1);
  EXPECT_EQ(TakeJournal(), Entries{"R.Tick()@60"});
  EXPECT_FALSE(receiver->IsInvoking("Tick"));
  Frames(120);
  EXPECT_EQ(TakeJournal(), Entries{});
}

TEST_F(InvokeTest, InvokeRepeatingCallsAtTheDelayThenEveryRate) {
  receiver->InvokeRepeating("Tick", 0.5f, 0.25f);
  Frames(91);
  // 0.5 s is 30 frames and 0.25 s is 15, giving 30, 45, 60, 75 and 90; the next would be 105,
  // beyond the 91 frames run. The extra parentheses keep the macro from splitting the braced list
  // at its commas.
  EXPECT_EQ(TakeJournal(), (Entries{"R.Tick()@30", "R.Tick()@45", "R.Tick()@60", "R.Tick()@75", "R.Tick()@90"}));
  EXPECT_TRUE(receiver->IsInvoking("Tick"));
  receiver->CancelInvoke("Tick");
  EXPECT_FALSE(receiver->IsInvoking("Tick"));
  Frames(60);
  EXPECT_EQ(TakeJournal(), Entries{});
}

TEST_F(InvokeTest, InvokesFollowGameTime) {
  receiver->Invoke("Tick", 1);
  // At scale 0 the frame count advances but game time does not, so the full second is still left
  // after 300 frames. At scale 2 that second takes 30 frames, hence frame 330.
  engine::Time::SetTimeScale(0);
  Frames(300);
  EXPECT_EQ(TakeJournal(), Entries{});
  engine::Time::SetTimeScale(2);
  Frames(30);
  EXPECT_EQ(TakeJournal(), Entries{"R.Tick()@330"});
}

TEST_F(InvokeTest, CancelInvokeByNameOrAll) {
  receiver->InvokeRepeating("Tick", 0.1f, 0.1f);
  receiver->InvokeRepeating("Other", 0.1f, 0.1f);
  receiver->Invoke("Flag", 0.1f);
  receiver->CancelInvoke("Other");
  EXPECT_TRUE(receiver->IsInvoking("Tick"));
  EXPECT_FALSE(receiver->IsInvoking("Other"));
  EXPECT_TRUE(receiver->IsInvoking("Flag"));
  receiver->CancelInvoke();
  EXPECT_FALSE(receiver->IsInvoking("Tick"));
  EXPECT_FALSE(receiver->IsInvoking("Flag"));
  // A delay of 0.1 s is 6 frames, so 30 frames would have shown any call that survived the
  // cancelling.
  Frames(30);
  EXPECT_EQ(TakeJournal(), Entries{});
}

TEST_F(InvokeTest, InvokedMethodMayCancelOthersOfTheSameFrame) {
  // Both calls fall due at frame 30, and the one scheduled first runs first. Swapping these two
  // lines would let Tick record once before it is cancelled.
  receiver->Invoke("StopTicking", 0.5f);
  receiver->InvokeRepeating("Tick", 0.5f, 0.5f);
  Frames(90);
  EXPECT_EQ(TakeJournal(), Entries{"R.StopTicking()@30"}) << "Tick was due in the same frame, after it";
}

TEST_F(InvokeTest, InvokesOfOneBehaviourAreItsOwn) {
  Receiver* second = go->AddComponent<Receiver>();
  second->label = "S";
  receiver->Invoke("Tick", 0.5f);
  second->Invoke("Tick", 0.5f);
  // The same method name is pending on two components of one object; cancelling it on one must
  // leave the other's call in place.
  receiver->CancelInvoke("Tick");
  EXPECT_TRUE(second->IsInvoking("Tick"));
  Frames(30);
  EXPECT_EQ(TakeJournal(), Entries{"S.Tick()@30"});
}

TEST_F(InvokeTest, UnknownMethodIsLoggedAndNotScheduled) {
  LogMark log;
  receiver->Invoke("Nope", 0.1f);
  EXPECT_FALSE(receiver->IsInvoking("Nope"));
  EXPECT_TRUE(log.Has("Nope")) << log.Text();
  EXPECT_TRUE(log.Has("\"Go\"")) << log.Text();
}

TEST_F(InvokeTest, ThrowingInvokedMethodIsLoggedAndRepeatsGoOn) {
  LogMark log;
  receiver->InvokeRepeating("Fail", 0.1f, 0.1f);
  receiver->InvokeRepeating("Tick", 0.1f, 0.1f);
  // Twelve frames cover two rounds, at 6 and 12. Fail throws in both, giving two errors, and Tick,
  // scheduled after it, still runs each time.
  Frames(12);
  EXPECT_TRUE(log.Has("Receiver.Fail")) << log.Text();
  EXPECT_TRUE(log.Has("handler failed")) << log.Text();
  EXPECT_EQ(log.Errors(), 2u);
  EXPECT_EQ(TakeJournal(), (Entries{"R.Tick()@6", "R.Tick()@12"}));
}

TEST_F(InvokeTest, DestroyingTheOwnerCancelsItsInvokes) {
  receiver->InvokeRepeating("Tick", 0.1f, 0.1f);
  // Only the call at frame 6 has happened by now, and its entry is discarded. The destroy comes
  // before frame 12, whose call still runs; those from frame 18 on do not.
  Frames(11);
  TakeJournal();
  engine.Destroy(receiver);
  Frames(30);
  EXPECT_EQ(TakeJournal(), Entries{"R.Tick()@12"}) << "the frame of the destroy still runs";
}

TEST_F(InvokeTest, InheritedMethodsAreFoundOnDerivedTypes) {
  // The fixture's plain Receiver sits on the same object but has nothing scheduled, so only the
  // "L" entry appears.
  auto* loud = go->AddComponent<LoudReceiver>();
  loud->label = "L";
  loud->Invoke("Tick", 0.1f);
  Frames(6);
  EXPECT_EQ(TakeJournal(), Entries{"L.Tick()@6"});
}

// SendMessage -----------------------------------------------------------------------------------

struct MessageCase {
  // Becomes part of the test's name, so it must be unique in the table and use only letters,
  // digits or underscores.
  const char* name;
  const char* method;
  MethodArg arg;
  const char* recorded;  // the argument as the handler saw it
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class SendMessageTest : public InvokeTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(SendMessageTest, ReachesEveryBehaviourThatHasTheMethod) {
  const MessageCase& c = GetParam();
  auto* disabled = go->AddComponent<Receiver>();
  disabled->label = "Off";
  // Being disabled does not keep a behaviour from receiving messages: "Off" is expected in the
  // journal below.
  disabled->SetEnabled(false);
  go->AddComponent<engine::Behaviour>();  // has no such method: skipped
  auto* loud = go->AddComponent<LoudReceiver>();
  loud->label = "L";
  GameObject* elsewhere = Make("Elsewhere");
  elsewhere->AddComponent<Receiver>()->label = "Elsewhere";
  GameObject* target = Make("Target");

  // The table is built before any test object exists, so a null GameObject pointer in it marks
  // where the live target goes. An empty argument holds another alternative and stays as it is,
  // which is how MissingObject arrives as null.
  MethodArg arg = c.arg;
  if (std::holds_alternative<GameObject*>(arg)) arg = target;
  LogMark log;
  go->SendMessage(c.method, arg);
  // No frame has run, so "@0" shows that the handlers are called within SendMessage itself. The
  // entries follow the order in which the components were added, and "Elsewhere" is absent because
  // it sits on another object.
  std::string expect = fmt::format("{}({})@0", c.method, c.recorded);
  EXPECT_EQ(TakeJournal(), (Entries{"R." + expect, "Off." + expect, "L." + expect}));
  EXPECT_EQ(log.Errors(), 0u);
}

// A float loses its fraction on the way to an int, so 2.75 arrives as 2. The string "9" is not
// parsed as a number: the int parameter gets its default, 0.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SendMessageTest,
    ::testing::Values(MessageCase{"NoArgument", "Tick", MethodArg{}, ""},
                      MessageCase{"Bool", "Flag", MethodArg{true}, "true"},
                      MessageCase{"Int", "Count", MethodArg{42}, "42"},
                      MessageCase{"Float", "Scale", MethodArg{2.5f}, "2.5"},
                      MessageCase{"String", "Say", MethodArg{std::string("hello")}, "hello"},
                      MessageCase{"Vector2", "Aim", MethodArg{engine::Vector2(1.5f, -2)}, "1.5,-2"},
                      MessageCase{"GameObject", "Point", MethodArg{static_cast<GameObject*>(nullptr)}, "Target"},
                      // Numbers convert between the numeric kinds; anything else gives the
                      // parameter's default.
                      MessageCase{"IntToFloat", "Scale", MethodArg{3}, "3"},
                      MessageCase{"FloatToInt", "Count", MethodArg{2.75f}, "2"},
                      MessageCase{"BoolToInt", "Count", MethodArg{true}, "1"},
                      MessageCase{"IntToBool", "Flag", MethodArg{7}, "true"},
                      MessageCase{"MissingString", "Say", MethodArg{}, ""},
                      MessageCase{"StringForInt", "Count", MethodArg{std::string("9")}, "0"},
                      MessageCase{"MissingObject", "Point", MethodArg{}, "null"},
                      MessageCase{"ArgumentIgnored", "Tick", MethodArg{5}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InvokeTest, SendMessageWithoutReceiversDoesNothing) {
  LogMark log;
  // Covers two ways to find no handler: a receiver that lacks the method, and an object without a
  // Receiver. Neither counts as an error.
  go->SendMessage("NoSuchMethod");
  Make("Empty")->SendMessage("Tick", 3);
  EXPECT_EQ(TakeJournal(), Entries{});
  EXPECT_EQ(log.Errors(), 0u);
}

TEST_F(InvokeTest, ThrowingHandlerIsLoggedAndTheOthersStillReceive) {
  auto* second = go->AddComponent<Receiver>();
  second->label = "S";
  LogMark log;
  go->SendMessage("Fail");
  go->SendMessage("Tick");
  // Two errors mean that both receivers got Fail, so the first one's exception did not stop
  // delivery to the second.
  EXPECT_EQ(log.Errors(), 2u) << log.Text();
  EXPECT_TRUE(log.Has("Receiver.Fail")) << log.Text();
  EXPECT_EQ(TakeJournal(), (Entries{"R.Tick()@0", "S.Tick()@0"}));
}

TEST_F(InvokeTest, CallMethodReportsWhetherTheComponentHasIt) {
  EXPECT_TRUE(engine.CallMethod(*receiver, "Count", 5));
  EXPECT_FALSE(engine.CallMethod(*receiver, "Nope", {}));
  // Only the component passed in is searched: the transform's owner also carries a Receiver with
  // Tick, yet the result is false and nothing is recorded.
  EXPECT_FALSE(engine.CallMethod(go->transform(), "Tick", {}));
  EXPECT_EQ(TakeJournal(), Entries{"R.Count(5)@0"});
}

}  // namespace
}  // namespace coretest
