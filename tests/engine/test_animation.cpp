// Legacy animation: clips played on the game clock, events sent as messages when their time is
// crossed, once and looping clips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Scene.h"
#include "engine/render/Animation.h"
#include "engine/render/RenderTypes.h"
#include "support/Probe.h"

namespace engine {
namespace {

// Plays clips on a real engine and checks the clock, the playing state and the events that arrive.
// A test runs frames, Animation advances and sends its events by method name, and the EventSink on
// the same object appends a line to the list held here. Each line ends in the frame number, so an
// expected list fixes both the order of events and the frame they came in. The list outlives a
// single test, so the fixture clears it on both sides and Take empties it between steps.
std::vector<std::string>& Heard() {
  static std::vector<std::string> heard;
  return heard;
}

/// Receives animation events: "Ping" without an argument, "Say" with a text, "Halt" stops the
/// object's animation.
class EventSink final : public Behaviour {
  ENGINE_TYPE(EventSink, Behaviour)

 public:
  void Ping() { Heard().push_back("Ping@" + Stamp()); }
  void Say(std::string text) { Heard().push_back("Say(" + text + ")@" + Stamp()); }
  // Runs while the animation is still sending the events of the frame, so it shows how a stop from
  // inside a handler behaves. It needs an Animation on the same object.
  void Halt() {
    Heard().push_back("Halt@" + Stamp());
    gameObject().GetComponent<Animation>()->Stop();
  }
  // The strings given here are the ones events carry as their function name, so renaming one means
  // changing the events in the tests too.
  static void Describe(TypeBuilder<EventSink>& t) {
    t.Method("Ping", &EventSink::Ping);
    t.Method("Say", &EventSink::Say);
    t.Method("Halt", &EventSink::Halt);
  }

 private:
  // The first frame a test runs is number 1, so "Ping@3" means the third frame.
  std::string Stamp() const { return std::to_string(Time::frameCount()); }
};
ENGINE_DEFINE_TYPE(EventSink)

class AnimationTest : public coretest::EngineTest {
 protected:
  AnimationTest() { Heard().clear(); }
  ~AnimationTest() override { Heard().clear(); }

  /// An animation with one clip "Swing" of `length` seconds and the given events, next to a sink.
  Animation* MakeAnimation(float length, bool loop, std::vector<AnimationEvent> events = {}) {
    GameObject* go = Make("Door");
    go->AddComponent<EventSink>();
    auto* anim = go->AddComponent<Animation>();
    anim->clips.push_back({"Swing", length, loop, std::move(events)});
    // The default clip differs from "Swing", so a test can tell Play() from Play("Swing"). It
    // loops, lasts two seconds and has no events.
    anim->clips.push_back({"Idle", 2, true, {}});
    anim->defaultClip = "Idle";
    return anim;
  }
  /// Frames of a quarter second, a duration float arithmetic keeps exact.
  void Quarters(int n) { Frames(n, 0.25); }
  static std::vector<std::string> Take() { return std::exchange(Heard(), {}); }
};

TEST_F(AnimationTest, PlayStartsANamedClipOrTheDefaultOne) {
  Animation* anim = MakeAnimation(1, false);
  EXPECT_FALSE(anim->isPlaying());
  EXPECT_FALSE(anim->Play("Missing"));
  EXPECT_FALSE(anim->isPlaying());

  EXPECT_TRUE(anim->Play("Swing"));
  EXPECT_TRUE(anim->IsPlaying("Swing"));
  Quarters(2);
  EXPECT_FLOAT_EQ(anim->time(), 0.5f);
  EXPECT_TRUE(anim->Play("Swing")) << "playing again restarts";
  EXPECT_FLOAT_EQ(anim->time(), 0);
  // Three calls to Play were made so far, but the failed one for "Missing" does not count.
  EXPECT_EQ(anim->playCount(), 2);

  EXPECT_TRUE(anim->Play());
  EXPECT_TRUE(anim->IsPlaying("Idle"));
  EXPECT_FALSE(anim->IsPlaying("Swing"));
  anim->defaultClip.clear();
  EXPECT_FALSE(anim->Play()) << "no default clip";
  EXPECT_TRUE(anim->IsPlaying("Idle")) << "a failed play leaves the current clip";
}

TEST_F(AnimationTest, ClipsWhoseNamesDifferInOneLetterAreToldApart) {
  // For every length, clips named alike but for one letter, each of its own length: the clip
  // that plays is told by how many half-second frames it lasts.
  for (std::size_t length = 1; length <= 12; ++length) {
    auto* anim = Make("Flag" + std::to_string(length))->AddComponent<Animation>();
    const std::string base(length, 'a');
    // The position of the 'b' sets the duration. For length 3, "baa" lasts 1 second, "aba" 2 and
    // "aab" 3, which is 2, 4 and 6 frames of half a second.
    for (std::size_t at = 0; at < length; ++at) {
      std::string name = base;
      name[at] = 'b';
      anim->clips.push_back({name, 1.f + static_cast<float>(at), false, {}});
    }
    // 20 seconds is longer than the 12 a variant can reach, so the base name cannot be mistaken
    // for one of them.
    anim->clips.push_back({base, 20, false, {}});
    for (const AnimationClip& clip : anim->clips) {
      ASSERT_TRUE(anim->Play(clip.name));
      int frames = 0;
      // The longest clip needs 40 frames; the cap of 100 ends the loop if a clip never stops.
      while (anim->isPlaying() && frames < 100) {
        Frames(1, 0.5);
        ++frames;
      }
      EXPECT_EQ(frames, static_cast<int>(clip.length * 2)) << clip.name;
    }
    // Names one letter longer or shorter than the base must not match either.
    EXPECT_FALSE(anim->Play(base + "a"));
    EXPECT_FALSE(anim->Play(base.substr(1)));
  }
}

TEST_F(AnimationTest, TimeAdvancesOnTheGameClock) {
  Animation* anim = MakeAnimation(4, false);
  anim->Play("Swing");
  Quarters(2);
  EXPECT_FLOAT_EQ(anim->time(), 0.5f);
  Time::SetTimeScale(0);
  Quarters(1);  // the new scale applies from the next frame on
  float frozen = anim->time();
  Quarters(8);
  EXPECT_FLOAT_EQ(anim->time(), frozen) << "stands still while the game is stopped";
  Time::SetTimeScale(2);
  Frames(1);  // takes effect
  float before = anim->time();
  Quarters(1);
  // A quarter-second frame at scale 2 moves the clip by half a second.
  EXPECT_FLOAT_EQ(anim->time() - before, 0.5f);
  // The scale is set through a static call and not on the fixture's engine, so it is put back
  // before the test ends.
  Time::SetTimeScale(1);
}

TEST_F(AnimationTest, ADisabledAnimationDoesNotAdvance) {
  Animation* anim = MakeAnimation(4, false, {{1, "Ping", ""}});
  anim->Play("Swing");
  anim->SetEnabled(false);
  Quarters(8);
  EXPECT_FLOAT_EQ(anim->time(), 0);
  EXPECT_TRUE(Take().empty());
  EXPECT_TRUE(anim->isPlaying());
  anim->SetEnabled(true);
  Quarters(4);
  // The eight disabled frames still count as frames but add no clip time. Four more quarters bring
  // the clip to 1 second in frame 12.
  EXPECT_EQ(Take(), std::vector<std::string>{"Ping@12"});
}

TEST_F(AnimationTest, EventsFireWhenTheirTimeIsCrossed) {
  // A frame fires the events after its start time up to and including its end time, and the first
  // frame also takes the one at 0. With quarter-second frames, 0.5 falls to frame 2, 0.6 to frame
  // 3, which runs from 0.5 to 0.75, and 1.5 to frame 6.
  Animation* anim = MakeAnimation(
      2, false, {{0, "Ping", ""}, {0.5f, "Say", "open"}, {0.6f, "Ping", ""}, {1.5f, "Say", ""}});
  anim->Play("Swing");
  Quarters(1);
  EXPECT_EQ(Take(), std::vector<std::string>{"Ping@1"})
      << "an event at the very start fires on the first frame";
  Quarters(1);
  EXPECT_EQ(Take(), std::vector<std::string>{"Say(open)@2"})
      << "an event exactly on a frame boundary fires once";
  Quarters(1);
  EXPECT_EQ(Take(), std::vector<std::string>{"Ping@3"});
  Quarters(3);
  EXPECT_EQ(Take(), std::vector<std::string>{"Say()@6"}) << "an empty parameter sends no argument";
}

TEST_F(AnimationTest, AOnceClipStopsAtItsEnd) {
  Animation* anim = MakeAnimation(1, false, {{1, "Ping", ""}, {1.5f, "Say", "never"}});
  anim->Play("Swing");
  Quarters(3);
  EXPECT_TRUE(anim->isPlaying());
  Quarters(1);
  EXPECT_FALSE(anim->isPlaying());
  EXPECT_FLOAT_EQ(anim->time(), 0) << "rewound";
  EXPECT_EQ(Take(), std::vector<std::string>{"Ping@4"}) << "the event at the end fires, one past it never";
  Quarters(4);
  EXPECT_TRUE(Take().empty());
}

TEST_F(AnimationTest, ALoopingClipWrapsAndFiresItsEventsEveryLoop) {
  Animation* anim = MakeAnimation(1, true, {{0, "Say", "start"}, {0.6f, "Ping", ""}});
  anim->Play("Swing");
  Quarters(4);
  // Frame 4 ends exactly at the clip's length, so it wraps to 0 and fires the start event of the
  // next loop at once. Frame 5 therefore does not fire it again.
  EXPECT_EQ(Take(), (std::vector<std::string>{"Say(start)@1", "Ping@3", "Say(start)@4"}));
  EXPECT_FLOAT_EQ(anim->time(), 0);
  Quarters(4);
  EXPECT_EQ(Take(), (std::vector<std::string>{"Ping@7", "Say(start)@8"}));
  EXPECT_TRUE(anim->isPlaying());

  Frames(1, 2.25);  // one frame spanning two loops
  // Starting from 0, the frame passes 0.6, wraps at 1, passes 0.6 again at 1.6 and wraps at 2,
  // which leaves 0.25. The start event for the loop under way was already sent in frame 8.
  EXPECT_EQ(Take(), (std::vector<std::string>{"Ping@9", "Say(start)@9", "Ping@9", "Say(start)@9"}));
  EXPECT_FLOAT_EQ(anim->time(), 0.25f);
}

TEST_F(AnimationTest, ALoopingClipWithoutEventsWrapsExactlyAtItsEnd) {
  Animation* anim = MakeAnimation(1, false);
  ASSERT_TRUE(anim->Play("Idle"));  // two seconds, looping, no events
  std::vector<float> times;
  for (int i = 0; i < 18; ++i) {
    Quarters(1);
    times.push_back(anim->time());
  }
  // The end of the clip reads as 0, not 2, in the 8th and 16th frames. Quarters add up without
  // rounding, so the floats can be compared exactly.
  EXPECT_EQ(times, (std::vector<float>{0.25f, 0.5f, 0.75f, 1, 1.25f, 1.5f, 1.75f, 0, 0.25f, 0.5f, 0.75f, 1, 1.25f,
                                       1.5f, 1.75f, 0, 0.25f, 0.5f}));
  EXPECT_TRUE(anim->IsPlaying("Idle"));
  Frames(1, 2.5);  // more than the whole clip in one frame
  // From 0.5 the frame reaches 3, and one clip length of 2 is taken off.
  EXPECT_FLOAT_EQ(anim->time(), 1.f);
}

TEST_F(AnimationTest, StopEndsPlayback) {
  Animation* anim = MakeAnimation(1, true, {{0.5f, "Ping", ""}});
  anim->Play("Swing");
  Quarters(1);
  anim->Stop("Idle");
  EXPECT_TRUE(anim->isPlaying()) << "stopping another clip changes nothing";
  anim->Stop("Swing");
  EXPECT_FALSE(anim->isPlaying());
  EXPECT_FLOAT_EQ(anim->time(), 0);
  // Two seconds are enough to cross the event at 0.5 had the clip still been running.
  Quarters(8);
  EXPECT_TRUE(Take().empty());
  anim->Play("Swing");
  anim->Stop();
  EXPECT_FALSE(anim->isPlaying());
}

TEST_F(AnimationTest, AHandlerThatStopsTheAnimationEndsTheFrameEvents) {
  Animation* anim = MakeAnimation(1, false, {{0.25f, "Halt", ""}, {0.5f, "Ping", ""}});
  anim->Play("Swing");
  // One frame crosses both events, so "Ping" is already due when "Halt" runs and must be dropped.
  Frames(1, 0.75);
  EXPECT_EQ(Take(), std::vector<std::string>{"Halt@1"});
  EXPECT_FALSE(anim->isPlaying());
}

TEST_F(AnimationTest, PlayAutomaticallyStartsTheDefaultClipBeforeTheFirstFrame) {
  GameObject* go = Make("Fan");
  auto* anim = go->AddComponent<Animation>();
  anim->clips.push_back({"Spin", 1, true, {}});
  anim->defaultClip = "Spin";
  anim->playAutomatically = true;
  EXPECT_FALSE(anim->isPlaying()) << "not before Start";
  Quarters(1);
  EXPECT_TRUE(anim->IsPlaying("Spin"));
  EXPECT_FLOAT_EQ(anim->time(), 0.25f) << "the start frame already advances";

  // This one has a default clip too but leaves playAutomatically at its initial value, so a
  // default clip alone must not start playback.
  auto* still = Make("Still")->AddComponent<Animation>();
  still->clips.push_back({"Spin", 1, true, {}});
  still->defaultClip = "Spin";
  Quarters(1);
  EXPECT_FALSE(still->isPlaying());
}

TEST_F(AnimationTest, PlayAndStopAreCallableByName) {
  Animation* anim = MakeAnimation(1, false);
  // The message is addressed to the game object, while CallMethod below names the component
  // itself.
  engine.SendMessage(anim->gameObject(), "Play", std::string("Swing"));
  EXPECT_TRUE(anim->IsPlaying("Swing"));
  EXPECT_TRUE(engine.CallMethod(*anim, "Stop", {}));
  EXPECT_FALSE(anim->isPlaying());
}

TEST_F(AnimationTest, ClipsAndEventsLoadFromSceneFiles) {
  // The document names its component type by a string, so the render types are registered before
  // Build reads it.
  RegisterRenderTypes();
  auto doc = nlohmann::json::parse(R"({"objects": [{"name": "Gate", "components": [
    {"type": "Animation", "fields": {"defaultClip": "Open", "playAutomatically": true, "clips": [
      {"name": "Open", "length": 0.5, "loop": false,
       "events": [{"time": 0.25, "functionName": "Creak", "stringParameter": "hinge"}]}]}}]}]})");
  // Taken before Build, so the error count covers the loading.
  coretest::LogMark log;
  auto roots = engine.scenes().Build(doc, SceneId{0}, nullptr, "gate.json");
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(log.Errors(), 0u) << log.Text();
  auto* anim = roots[0]->GetComponent<Animation>();
  ASSERT_NE(anim, nullptr);
  ASSERT_EQ(anim->clips.size(), 1u);
  EXPECT_FLOAT_EQ(anim->clips[0].length, 0.5f);
  ASSERT_EQ(anim->clips[0].events.size(), 1u);
  EXPECT_EQ(anim->clips[0].events[0].functionName, "Creak");
  EXPECT_EQ(anim->clips[0].events[0].stringParameter, "hinge");
  // One quarter leaves the half-second clip midway; a second frame would end it and fail the check
  // below.
  Quarters(1);
  EXPECT_TRUE(anim->IsPlaying("Open"));
}

}  // namespace
}  // namespace engine
