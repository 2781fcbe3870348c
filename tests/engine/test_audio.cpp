// The mixer as the audio state drives it, recorded in process: the listener's pause and volume,
// stereo position and distance, one-shots, the UI toolkit's control sounds, and sources that
// stop or go.
#include <gtest/gtest.h>

#include "engine/Audio.h"
#include "engine/GameObject.h"
#include "engine/Transform.h"
#include "engine/persist/TempDirectory.h"
#include "engine/render/Render.h"
#include "engine/ui/UIButton.h"
#include "engine/ui/UIPlaySound.h"
#include "tests/engine/support/Probe.h"
#include "tests/support/WavAnalysis.h"

namespace coretest {
namespace {

using engine::AudioSource;
using engine::GameObject;
using wavtest::Mono;
using wavtest::Tone;

// Runs the engine's audio for whole frames and judges the outcome from the recorded WAV and from
// the number of voices in use. The constructor starts one recording in a temporary directory, and
// the tests start looping sources, change the listener or a source, and let HalfSecond run 30
// frames and read the file back. Checks look at a stretch near the end of that recording, so a
// change must come before the frames that are meant to show it. The channel sums behind Left and
// Right serve the panning and distance tests.
class AudioMix : public EngineTest {
 protected:
  AudioMix() : dir_("truckgame-mix"), wav_((dir_.path() / "mix.wav").string()) {
    engine.audio().SetClipLength("horn", 1.2f);
    EXPECT_TRUE(engine.audio().RecordTo(wav_));
  }
  // Starts a looping source on an object of its own. A spatialBlend of 0 leaves position out of
  // the mix; the positional tests set it to 1 afterwards.
  AudioSource* Source(const std::string& clip, bool ignorePause = false) {
    auto* s = Make("source-" + clip)->AddComponent<AudioSource>();
    s->clip = engine.audio().Clip(clip);
    s->loop = true;
    s->spatialBlend = 0;
    s->ignoreListenerPause = ignorePause;
    s->Play();
    return s;
  }
  /// The recording of the half second just run.
  wavtest::Wav HalfSecond() {
    // Thirty frames make the half second, so one frame is a sixtieth of a second.
    Frames(30);
    wavtest::Wav w = wavtest::ReadWav(wav_);
    return w;
  }
  static double Left(const wavtest::Wav& w) { return Side(w, 0); }
  static double Right(const wavtest::Wav& w) { return Side(w, 1); }
  // Sums the squares of one channel, so results compare as power: half the amplitude gives a
  // quarter of the sum.
  static double Side(const wavtest::Wav& w, int channel) {
    double s = 0;
    // The samples are interleaved, so the last 12000 pairs are 24000 values: a recording of 30000
    // is read from index 6000, one shorter than 24000 from its start. With whole pairs the start
    // is even, which keeps channel 0 on the left.
    const std::size_t from = w.samples.size() > 2 * 12000 ? w.samples.size() - 2 * 12000 : 0;
    for (std::size_t i = from + channel; i < w.samples.size(); i += 2) s += double(w.samples[i]) * w.samples[i];
    return s;
  }

  // Must stay above wav_, whose initialiser asks it for the path; members are built in declaration
  // order.
  engine::persist::TempDirectory dir_;
  std::string wav_;
};

TEST_F(AudioMix, PausedListenerSilencesAllButSourcesThatIgnoreThePause) {
  Source("horn");
  AudioSource* music = Source("engine", true);
  wavtest::Wav both = HalfSecond();
  EXPECT_GT(Tone(Mono(both, -0.3, 0), 400), 0.01);

  engine.audio().listenerPaused = true;
  wavtest::Wav paused = HalfSecond();
  EXPECT_LT(Tone(Mono(paused, -0.3, 0), 400), 0.001) << "the horn holds";
  EXPECT_GT(Tone(Mono(paused, -0.3, 0), 50), 0.01) << "the engine note plays on";

  // Clearing the flag on a source that is already playing must silence it under the pause, without
  // a new Play.
  music->ignoreListenerPause = false;
  wavtest::Wav silent = HalfSecond();
  EXPECT_EQ(wavtest::Rms(Mono(silent, -0.3, 0)), 0);

  engine.audio().listenerPaused = false;
  wavtest::Wav again = HalfSecond();
  EXPECT_GT(Tone(Mono(again, -0.3, 0), 400), 0.01);
}

TEST_F(AudioMix, StoppedAndDestroyedSourcesFallSilentAndGiveTheirVoiceBack) {
  AudioSource* a = Source("horn");
  AudioSource* b = Source("engine");
  HalfSecond();
  EXPECT_EQ(engine.audio().voicesInUse(), 2);
  a->Stop();
  // b is never stopped by hand; destroying its object has to release the voice just as Stop does
  // for a.
  engine.Destroy(&b->gameObject());
  wavtest::Wav w = HalfSecond();
  EXPECT_EQ(wavtest::Rms(Mono(w, -0.3, 0)), 0);
  EXPECT_EQ(engine.audio().voicesInUse(), 0);
}

TEST_F(AudioMix, OneShotPlaysOnceOverTheSourceAndEnds) {
  engine.audio().SetClipLength("clunk", 0.5f);
  AudioSource* s = Source("horn");
  // With the looping horn stopped, the one voice counted below can only be the one-shot's.
  s->Stop();
  s->PlayOneShot(engine.audio().Clip("clunk"));
  Frames(3);
  EXPECT_EQ(engine.audio().voicesInUse(), 1);
  wavtest::Wav w = HalfSecond();
  EXPECT_GT(wavtest::Rms(Mono(w, 0, 0.2)), 0.002);
  // The clip lasts 30 frames; by now 3 + 30 + 30 = 63 have run.
  Frames(30);
  EXPECT_EQ(engine.audio().voicesInUse(), 0);
}

TEST_F(AudioMix, PositionalSourcePansTowardsItsSideOfTheCamera) {
  GameObject* eye = Make("camera");
  eye->AddComponent<engine::Camera>();
  AudioSource* s = Source("horn");
  s->spatialBlend = 1;
  s->transform().SetPositionAndRotation({-10, 0, 0}, engine::Quaternion(1, 0, 0, 0));
  wavtest::Wav left = HalfSecond();
  // The sums are powers, so a factor of 4 means at least twice the amplitude on the near side.
  EXPECT_GT(Left(left), 4 * Right(left));
  s->transform().SetPositionAndRotation({10, 0, 0}, engine::Quaternion(1, 0, 0, 0));
  wavtest::Wav right = HalfSecond();
  EXPECT_GT(Right(right), 4 * Left(right));
  // Ten times as far is a tenth of the amplitude (a hundredth of the power).
  const double near = Right(right);
  s->transform().SetPositionAndRotation({100, 0, 0}, engine::Quaternion(1, 0, 0, 0));
  wavtest::Wav far = HalfSecond();
  EXPECT_NEAR(Right(far) / near, 0.01, 0.004);
}

TEST_F(AudioMix, SourceKeepsFullLoudnessWithinItsMinimumDistance) {
  Make("camera")->AddComponent<engine::Camera>();
  AudioSource* s = Source("horn");
  s->spatialBlend = 1;
  // Distances 2 and 20 both lie inside 25 and must sound alike; at 50 the amplitude is 25/50, so
  // the power is 0.25.
  s->minDistance = 25;
  auto loudnessAt = [&](float metres) {
    s->transform().SetPositionAndRotation({0, 0, metres}, engine::Quaternion(1, 0, 0, 0));
    HalfSecond();
    return Left(HalfSecond());  // the second half second: the gain has settled
  };
  const double near = loudnessAt(2);
  EXPECT_NEAR(loudnessAt(20) / near, 1, 0.01);
  EXPECT_NEAR(loudnessAt(50) / near, 0.25, 0.02) << "half the amplitude at twice the distance";
  s->maxDistance = 40;
  EXPECT_EQ(loudnessAt(50), 0);
}

TEST_F(AudioMix, OneShotsUnderTheListenersPauseAreNotHeardAndHoldNoVoice) {
  engine.audio().SetClipLength("clunk", 0.5f);
  AudioSource* s = Source("horn");
  s->Stop();
  engine.audio().listenerPaused = true;
  // More than there are voices: none may be kept waiting for the pause to end.
  for (int i = 0; i < 300; ++i) s->PlayOneShot(engine.audio().Clip("clunk"));
  Frames(2);
  EXPECT_EQ(engine.audio().voicesInUse(), 0);
  engine.audio().listenerPaused = false;
  EXPECT_EQ(wavtest::Rms(Mono(HalfSecond(), -0.5, 0)), 0) << "nothing held back plays late";

  // One already playing when the pause begins holds, and goes on after it.
  s->PlayOneShot(engine.audio().Clip("clunk"));
  // One frame of the 30-frame clip plays before the pause, which leaves most of it to be heard
  // afterwards.
  Frames(1);
  engine.audio().listenerPaused = true;
  EXPECT_EQ(wavtest::Rms(Mono(HalfSecond(), -0.4, 0)), 0);
  EXPECT_EQ(engine.audio().voicesInUse(), 1);
  engine.audio().listenerPaused = false;
  EXPECT_GT(wavtest::Rms(Mono(HalfSecond(), -0.5, -0.3)), 0.002);
  Frames(30);
  EXPECT_EQ(engine.audio().voicesInUse(), 0);
}

TEST_F(AudioMix, ControlSoundPlaysWhenItsButtonTakesTheClick) {
  engine.audio().SetClipLength("button", 0.04f);
  GameObject* control = Make("BControl");
  auto* sound = control->AddComponent<engine::UIPlaySound>();
  sound->audioClip = engine.audio().Clip("button");
  auto* button = control->AddComponent<engine::UIButton>();
  // The button clip lasts 0.04 s, under three frames, so it has ended when HalfSecond returns and
  // the next call counts voices from zero. The measured window is the first 0.05 s of that half
  // second.
  auto clickHeard = [&] {
    engine.SendMessage(*control, "OnClick", {});
    Frames(1);
    return engine.audio().voicesInUse() == 1 && wavtest::Rms(Mono(HalfSecond(), -0.5, -0.45)) > 0.005;
  };
  button->isEnabled = false;
  EXPECT_FALSE(clickHeard());
  button->isEnabled = true;
  EXPECT_TRUE(clickHeard());
  sound->trigger = engine::UIPlaySound::Trigger::OnPress;
  EXPECT_FALSE(clickHeard()) << "a press sound is not a click's";
  engine.SendMessage(*control, "OnPress", true);
  Frames(1);
  EXPECT_EQ(engine.audio().voicesInUse(), 1);
}

}  // namespace
}  // namespace coretest
