// The clocks, key and touch input, the on-screen keyboard, and the audio state.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/Audio.h"
#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "tests/engine/support/Probe.h"

namespace coretest {
namespace {

using engine::Input;
using engine::KeyCode;
using engine::Time;
using engine::TouchScreenKeyboard;

// Time ------------------------------------------------------------------------------------------

class TimeTest : public EngineTest {};

TEST_F(TimeTest, StartsAtZero) {
  EXPECT_EQ(Time::frameCount(), 0);
  EXPECT_EQ(Time::time(), 0);
  EXPECT_EQ(Time::unscaledTime(), 0);
  EXPECT_EQ(Time::deltaTime(), 0);
  EXPECT_EQ(Time::timeScale(), 1);
}

TEST_F(TimeTest, GameTimeIsRealTimeTimesTheScale) {
  struct Step {
    float scale;  // set before the frame
    double real;
    float delta;
    double time, unscaledTime;
  };
  // The rows run as consecutive frames of one engine, so time and unscaledTime are running totals
  // and a row can't be moved alone. Second row: scale 0.5 over 0.5 s real gives delta 0.25, time
  // 0.5 + 0.25 = 0.75 and unscaled time 0.5 + 0.5 = 1.0.
  const Step steps[] = {
      {1, 0.5, 0.5f, 0.5, 0.5},     {0.5f, 0.5, 0.25f, 0.75, 1.0}, {0, 1.0, 0, 0.75, 2.0},
      {2, 0.25, 0.5f, 1.25, 2.25},  {1, 0, 0, 1.25, 2.25},          {-3, 0.5, 0, 1.25, 2.75},
      {1, -1.0, 0, 1.25, 2.75},  // a negative frame counts as none
  };
  long frame = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "frame " << frame + 1);
    Time::SetTimeScale(s.scale);
    engine.RunFrame(s.real);
    ++frame;
    // A negative scale reads back as 0: the -3 row holds game time at 1.25 while unscaled time
    // still goes from 2.25 to 2.75.
    EXPECT_EQ(Time::timeScale(), s.scale < 0 ? 0 : s.scale);
    EXPECT_FLOAT_EQ(Time::deltaTime(), s.delta);
    EXPECT_FLOAT_EQ(Time::unscaledDeltaTime(), static_cast<float>(s.real < 0 ? 0 : s.real));
    EXPECT_DOUBLE_EQ(Time::time(), s.time);
    EXPECT_DOUBLE_EQ(Time::unscaledTime(), s.unscaledTime);
    EXPECT_DOUBLE_EQ(Time::realtimeSinceStartup(), s.unscaledTime);
    EXPECT_EQ(Time::frameCount(), frame);
  }
}

TEST_F(TimeTest, CallbacksSeeTheValuesOfTheirFrame) {
  struct Seen {
    long frame;
    float delta;
    double time;
  };
  std::vector<Seen> seen;
  AddProbe(*Make("Clock"), {}, {{"Update", [&](CoreProbe&) {
                                   seen.push_back({Time::frameCount(), Time::deltaTime(), Time::time()});
                                 }}});
  Frames(3, 0.1);
  ASSERT_EQ(seen.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].frame, i + 1);
    EXPECT_FLOAT_EQ(seen[i].delta, 0.1f);
    // The 1e-12 margin allows for rounding in double sums, yet is tight enough to catch a clock
    // summed from the float delta: 0.1f is off from 0.1 by about 1.5e-9.
    EXPECT_NEAR(seen[i].time, 0.1 * (i + 1), 1e-12) << "time includes the frame's own delta";
  }
}

TEST_F(TimeTest, TimeScaleSetDuringAFrameTakesEffectNextFrame) {
  std::vector<float> deltas;
  AddProbe(*Make("Clock"), {}, {{"Update", [&](CoreProbe&) {
                                   deltas.push_back(Time::deltaTime());
                                   if (Time::frameCount() == 2) Time::SetTimeScale(0.25f);
                                 }},
                                {"LateUpdate", [&](CoreProbe&) { deltas.push_back(Time::deltaTime()); }}});
  Frames(3, 0.2);
  // Two readings a frame, Update then LateUpdate. The scale changes in frame 2's Update, yet that
  // frame's LateUpdate still reads 0.2; frame 3 gives 0.2 * 0.25 = 0.05 in both.
  EXPECT_EQ(deltas, (std::vector<float>{0.2f, 0.2f, 0.2f, 0.2f, 0.05f, 0.05f}));
  EXPECT_EQ(Time::timeScale(), 0.25f);
}

// Keys and touches ------------------------------------------------------------------------------

class InputTest : public EngineTest {
 protected:
  /// Per frame: which of Space and Escape read as down, held and up, from inside Update.
  std::vector<std::string> Watch(int frames) {
    std::vector<std::string> out;
    AddProbe(*Make("Reader"), {}, {{"Update", [&out](CoreProbe&) {
                                      std::string s;
                                      // Three marks a key, Space before Escape, each group closed
                                      // by a blank, so "DH- --- " means Space went down and is
                                      // held while Escape is idle. The trailing blank is part of
                                      // the expected strings.
                                      for (KeyCode k : {KeyCode::Space, KeyCode::Escape}) {
                                        s += Input::GetKeyDown(k) ? 'D' : '-';
                                        s += Input::GetKey(k) ? 'H' : '-';
                                        s += Input::GetKeyUp(k) ? 'U' : '-';
                                        s += ' ';
                                      }
                                      out.push_back(s);
                                    }}});
    Frames(frames);
    return out;
  }
};

TEST_F(InputTest, QueuedPressIsDownForOneFrameThenUp) {
  engine.input().QueueKeyPress(KeyCode::Space);
  EXPECT_FALSE(Input::GetKeyDown(KeyCode::Space)) << "not before the next frame";
  EXPECT_EQ(Watch(3), (std::vector<std::string>{"DH- --- ", "--U --- ", "--- --- "}));
}

TEST_F(InputTest, PressesOfTheSameFrameAndOfConsecutiveFrames) {
  engine.input().QueueKeyPress(KeyCode::Space);
  engine.input().QueueKeyPress(KeyCode::Escape);
  std::vector<std::string> seen;
  AddProbe(*Make("Presser"), {}, {{"LateUpdate", [this](CoreProbe&) {
                                     // Queued after frame 1's Update has read the keys, so it
                                     // can't show until frame 2.
                                     if (Time::frameCount() == 1) engine.input().QueueKeyPress(KeyCode::Space);
                                   }}});
  seen = Watch(3);
  // In frame 2 Space reads down, held and up at once: the up ends frame 1's press, the down begins
  // the one queued in its LateUpdate. Escape, not pressed again, only reads up.
  EXPECT_EQ(seen, (std::vector<std::string>{"DH- DH- ", "DHU --U ", "--U --- "}));
  EXPECT_EQ(engine::kBackKey, KeyCode::Escape);
}

TEST_F(InputTest, TouchesAndAccelerationAreWhatTheHostFed) {
  EXPECT_EQ(Input::touchCount(), 0);
  EXPECT_EQ(Input::acceleration(), engine::Vector3(0, 0, -1));
  // Set directly rather than queued, and read after a frame to show that running one doesn't reset
  // them.
  engine.input().touchCount = 2;
  engine.input().acceleration = {0.5f, 0, -0.5f};
  Frames(1);
  EXPECT_EQ(Input::touchCount(), 2);
  EXPECT_EQ(Input::acceleration(), engine::Vector3(0.5f, 0, -0.5f));
}

// The on-screen keyboard ------------------------------------------------------------------------

class KeyboardTest : public EngineTest {};

TEST_F(KeyboardTest, FinishingConfirmsTheText) {
  EXPECT_FALSE(TouchScreenKeyboard::visible());
  EXPECT_FALSE(engine.input().FinishKeyboard("x")) << "none open";
  EXPECT_FALSE(engine.input().CancelKeyboard());
  TouchScreenKeyboard* k = TouchScreenKeyboard::Open("Driver", true);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->status, TouchScreenKeyboard::Status::Visible);
  EXPECT_TRUE(k->active);
  EXPECT_TRUE(k->secure);
  EXPECT_EQ(k->text, "Driver");
  EXPECT_TRUE(TouchScreenKeyboard::visible());
  EXPECT_EQ(engine.input().keyboard(), k);

  EXPECT_TRUE(engine.input().FinishKeyboard("Trucker"));
  EXPECT_EQ(k->status, TouchScreenKeyboard::Status::Done);
  EXPECT_EQ(k->text, "Trucker");
  EXPECT_FALSE(k->active);
  EXPECT_FALSE(TouchScreenKeyboard::visible());
  // Done is final: with no keyboard open, both calls return false and leave the text and status
  // alone. k is still read here, so the object has to outlive its time on screen.
  EXPECT_FALSE(engine.input().FinishKeyboard("again"));
  EXPECT_FALSE(engine.input().CancelKeyboard());
  EXPECT_EQ(k->text, "Trucker");
  EXPECT_EQ(k->status, TouchScreenKeyboard::Status::Done);
}

TEST_F(KeyboardTest, CancellingKeepsThePresetText) {
  TouchScreenKeyboard* k = TouchScreenKeyboard::Open("Driver");
  EXPECT_FALSE(k->secure);
  EXPECT_TRUE(engine.input().CancelKeyboard());
  EXPECT_EQ(k->status, TouchScreenKeyboard::Status::Canceled);
  EXPECT_EQ(k->text, "Driver");
  EXPECT_FALSE(k->active);
  EXPECT_FALSE(engine.input().FinishKeyboard("late"));
  EXPECT_EQ(k->status, TouchScreenKeyboard::Status::Canceled);
}

TEST_F(KeyboardTest, OpeningAnotherMakesThePreviousLoseFocus) {
  TouchScreenKeyboard* first = TouchScreenKeyboard::Open("one");
  TouchScreenKeyboard* second = TouchScreenKeyboard::Open("two");
  EXPECT_NE(first, second);
  EXPECT_EQ(first->status, TouchScreenKeyboard::Status::LostFocus);
  EXPECT_FALSE(first->active);
  EXPECT_EQ(first->text, "one") << "the earlier keyboard stays readable";
  EXPECT_EQ(second->status, TouchScreenKeyboard::Status::Visible);
  EXPECT_TRUE(engine.input().FinishKeyboard("done"));
  EXPECT_EQ(second->status, TouchScreenKeyboard::Status::Done);
  EXPECT_EQ(first->status, TouchScreenKeyboard::Status::LostFocus);
  // A finished keyboard keeps its status when the next one opens.
  TouchScreenKeyboard* third = TouchScreenKeyboard::Open("three");
  // Only a keyboard still visible loses focus to a new one; second was already Done.
  EXPECT_EQ(second->status, TouchScreenKeyboard::Status::Done);
  EXPECT_EQ(third->status, TouchScreenKeyboard::Status::Visible);
}

// Audio -----------------------------------------------------------------------------------------

class AudioTest : public EngineTest {
 protected:
  // The horn lasts 1.5 s, which is six frames of 0.25 s; the play times expected below follow from
  // that. 0.25 is exact in binary, so its sums carry no rounding error.
  AudioTest() {
    engine.audio().SetClipLength("horn", 1.5f);
    go = Make("Speaker");
    source = go->AddComponent<engine::AudioSource>();
    source->clip = engine.audio().Clip("horn");
  }
  engine::GameObject* go;
  engine::AudioSource* source;
};

TEST_F(AudioTest, ClipLengthsComeFromTheRecord) {
  engine::AudioClip* horn = engine.audio().Clip("horn");
  EXPECT_EQ(horn->length, 1.5f);
  EXPECT_EQ(horn->name, "horn");
  engine.audio().SetClipLength("horn", 3);
  EXPECT_EQ(engine.audio().Clip("horn"), horn) << "the same clip, with its new length";
  EXPECT_EQ(horn->length, 3.f);
  LogMark log;
  engine::AudioClip* unknown = engine.audio().Clip("beep");
  // A name with no length on record still gets a clip, of 1 s, and leaves a log message naming it;
  // asking again returns the same object.
  EXPECT_EQ(unknown->length, 1.f);
  EXPECT_TRUE(log.Has("beep")) << log.Text();
  EXPECT_EQ(engine.audio().Clip("beep"), unknown);
}

TEST_F(AudioTest, PlaysOnceToTheClipsEnd) {
  EXPECT_FALSE(source->isPlaying());
  source->Play();
  EXPECT_TRUE(source->isPlaying());
  EXPECT_EQ(source->playCount(), 1);
  std::vector<float> times;
  for (int i = 0; i < 7; ++i) {
    engine.RunFrame(0.25);
    // -1 marks a frame that ends with the source stopped, since playTime alone reads 0 then.
    times.push_back(source->isPlaying() ? source->playTime() : -1);
  }
  // The sixth frame brings the position to 6 * 0.25 = 1.5, the clip's length. Reaching the end is
  // enough to stop, so 1.5 never appears in the list.
  EXPECT_EQ(times, (std::vector<float>{0.25f, 0.5f, 0.75f, 1, 1.25f, -1, -1}));
  EXPECT_EQ(source->playTime(), 0);
}

TEST_F(AudioTest, LoopingWrapsAround) {
  source->loop = true;
  source->Play();
  Frames(7, 0.25);
  EXPECT_TRUE(source->isPlaying());
  // 7 * 0.25 = 1.75 s, less one clip length of 1.5, leaves 0.25. Wrapping isn't a new play, so the
  // count stays at 1.
  EXPECT_FLOAT_EQ(source->playTime(), 0.25f);
  EXPECT_EQ(source->playCount(), 1);
}

TEST_F(AudioTest, ListenerPauseStopsTheClockUnlessIgnored) {
  auto* ignoring = Make("Alarm")->AddComponent<engine::AudioSource>();
  ignoring->clip = engine.audio().Clip("horn");
  ignoring->ignoreListenerPause = true;
  source->Play();
  ignoring->Play();
  Frames(1, 0.25);
  engine::AudioListener::SetPause(true);
  EXPECT_TRUE(engine::AudioListener::pause());
  // Two paused frames: the source holds at 0.25, while the ignoring one goes on to 3 * 0.25 =
  // 0.75.
  Frames(2, 0.25);
  EXPECT_FLOAT_EQ(source->playTime(), 0.25f);
  EXPECT_TRUE(source->isPlaying()) << "paused, not stopped";
  EXPECT_FLOAT_EQ(ignoring->playTime(), 0.75f);
  engine::AudioListener::SetPause(false);
  // Playing resumes where it stopped: 0.25 + 0.25, without making up the 0.5 s that passed in the
  // pause.
  Frames(1, 0.25);
  EXPECT_FLOAT_EQ(source->playTime(), 0.5f);
}

TEST_F(AudioTest, SoundRunsOnRealTimeAndPitch) {
  Time::SetTimeScale(0);
  source->pitch = 2;
  source->Play();
  // 2 frames * 0.25 s real * pitch 2 = 1.0, which stays short of the clip's 1.5, so the end
  // doesn't reset the position.
  Frames(2, 0.25);
  EXPECT_FLOAT_EQ(source->playTime(), 1.0f) << "a stopped game still plays its sound, at double pitch";
}

TEST_F(AudioTest, SourceStartedAfterStandingSilentPlaysOnFromThatPhase) {
  // Started between frames, and in the late phase by a behaviour called before the source or by
  // one called after it: the first two advance in that frame, the last from the next one.
  Frames(3, 0.25);
  source->Play();
  Frames(1, 0.25);
  // The 0.75 s spent silent don't count: the position starts from 0 at Play.
  EXPECT_FLOAT_EQ(source->playTime(), 0.25f);
  Frames(5, 0.25);
  EXPECT_FALSE(source->isPlaying()) << "played to its end";

  bool start = false;
  engine::AudioSource* second = nullptr;
  // Objects are made in the order Speaker, Before, Second, After, and the test relies on late
  // updates running in that order. Before thus starts second ahead of second's own late update,
  // and After starts source when source's has already passed.
  AddProbe(*Make("Before"), {}, {{"LateUpdate", [&](CoreProbe&) {
                                  if (start) second->Play();
                                }}});
  second = Make("Second")->AddComponent<engine::AudioSource>();
  second->clip = engine.audio().Clip("horn");
  AddProbe(*Make("After"), {}, {{"LateUpdate", [&](CoreProbe&) {
                                 if (start) source->Play();
                               }}});
  Frames(3, 0.25);
  start = true;
  Frames(1, 0.25);
  // Cleared after one frame because Play starts over: left set, the next frame would restart both
  // sources and their positions would not move on.
  start = false;
  EXPECT_FLOAT_EQ(second->playTime(), 0.25f) << "started before its own late update";
  EXPECT_FLOAT_EQ(source->playTime(), 0.f) << "started after its own late update";
  Frames(1, 0.25);
  EXPECT_FLOAT_EQ(second->playTime(), 0.5f);
  EXPECT_FLOAT_EQ(source->playTime(), 0.25f);
}

TEST_F(AudioTest, StopPauseAndReplay) {
  source->Play();
  Frames(2, 0.25);
  source->Pause();
  EXPECT_FALSE(source->isPlaying());
  EXPECT_FLOAT_EQ(source->playTime(), 0.5f) << "pause keeps the position";
  Frames(1, 0.25);
  EXPECT_FLOAT_EQ(source->playTime(), 0.5f);
  // Play after Pause doesn't resume; it begins a second play from 0, and the 0.5 is lost.
  source->Play();
  EXPECT_EQ(source->playTime(), 0) << "play starts over";
  EXPECT_EQ(source->playCount(), 2);
  Frames(1, 0.25);
  source->Stop();
  EXPECT_FALSE(source->isPlaying());
  EXPECT_EQ(source->playTime(), 0);
}

TEST_F(AudioTest, WithoutAClipNothingPlays) {
  source->clip = nullptr;
  source->Play();
  EXPECT_FALSE(source->isPlaying());
  EXPECT_EQ(source->playCount(), 0);
}

TEST_F(AudioTest, DisablingTheSourceStopsIt) {
  source->Play();
  Frames(1, 0.25);
  source->SetEnabled(false);
  EXPECT_FALSE(source->isPlaying());
  source->SetEnabled(true);
  // Played again so that the last check has a running source to stop; here it is the object going
  // inactive, not the component being disabled.
  source->Play();
  go->SetActive(false);
  EXPECT_FALSE(source->isPlaying());
}

TEST_F(AudioTest, OneShotsAreRecordedByName) {
  source->PlayOneShot(engine.audio().Clip("horn"), 0.5f);
  EXPECT_EQ(source->lastOneShot(), "horn");
  EXPECT_FALSE(source->isPlaying()) << "a one-shot plays on top, not as the source's clip";
  // A null clip is ignored and leaves the last name as it was.
  source->PlayOneShot(nullptr);
  EXPECT_EQ(source->lastOneShot(), "horn");
}

TEST_F(AudioTest, PlayOnAwakeFromASceneDocument) {
  // Registered before Build, which has to turn the document's "AudioSource" into a component.
  engine::Types::Add<engine::AudioSource>();
  engine.scenes().Build(nlohmann::json::parse(R"({"objects": [{"name": "Radio", "components": [
      {"type": "AudioSource", "fields": {"clip": "clip:horn", "playOnAwake": true, "loop": true, "volume": 0.5}}]}]})"),
                        engine.scenes().activeSceneId(), nullptr, "radio");
  auto* radio = engine.Find("Radio")->GetComponent<engine::AudioSource>();
  ASSERT_NE(radio, nullptr);
  // No frame has run since Build, so playOnAwake has already taken effect inside it.
  EXPECT_TRUE(radio->isPlaying());
  EXPECT_TRUE(radio->loop);
  EXPECT_EQ(radio->volume, 0.5f);
  EXPECT_EQ(radio->clip.get(), engine.audio().Clip("horn"));
}

TEST_F(AudioTest, ListenerVolume) {
  EXPECT_EQ(engine::AudioListener::volume(), 1.f);
  engine::AudioListener::SetVolume(0.3f);
  EXPECT_EQ(engine::AudioListener::volume(), 0.3f);
  // The static listener and the engine's audio object share this one value.
  EXPECT_EQ(engine.audio().listenerVolume, 0.3f);
}

}  // namespace
}  // namespace coretest
