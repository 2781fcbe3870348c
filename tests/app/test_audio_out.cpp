// What the game sounds like, heard through --audio-out recordings of scripted runs: the horn's
// tones, the music switch and volume, the engine note and the recording's repeatability.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "engine/persist/TempDirectory.h"
#include "tests/support/WavAnalysis.h"

namespace {

using wavtest::Mono;
using wavtest::Rms;
using wavtest::Tone;

/// Runs `script` headless, recording to a file; returns the recording (empty on failure).
wavtest::Wav Record(const std::string& script, const std::string& extra = "") {
  engine::persist::TempDirectory dir("truckgame-audio");
  const std::string scriptFile = (dir.path() / "script.txt").string();
  const std::string wav = (dir.path() / "out.wav").string();
  std::ofstream(scriptFile) << script;
  const std::string cmd = std::string(TRUCKGAME_BINARY) + " --headless --script " + scriptFile + " --audio-out " +
                          wav + " " + extra + " > /dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << script;
  return wavtest::ReadWav(wav);
}

TEST(AudioOut, IsSixteenBitStereoAt48kHzForTheRunsRealTime) {
  wavtest::Wav w = Record("wait 1\n");
  ASSERT_EQ(w.rate, 48000);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.bits, 16);
  // Each frame's real duration (1/60 s is 800 samples), no more: the second waited for, the
  // launch's first frame and the quit's.
  EXPECT_EQ(w.samples.size() / 2 % 800, 0u);
  EXPECT_NEAR(w.seconds(), 1.0, 0.1);
  EXPECT_GT(Rms(Mono(w, 0.2, 1)), 0.005) << "the menu music plays";
}

TEST(AudioOut, SameScriptAndSeedRecordTheSameFile) {
  const std::string script = "tap BPlay\nframes 3\nwait 0.5\ntap BBack\nwait 0.5\n";
  wavtest::Wav a = Record(script, "--seed 7"), b = Record(script, "--seed 7");
  ASSERT_FALSE(a.samples.empty());
  EXPECT_TRUE(a.samples == b.samples);
}

TEST(AudioOut, HornSoundsItsTwoTonesOnlyWhileHeld) {
  wavtest::Wav w = Record("scene 2\nwait 2\npress DashHorn\nwait 1\nrelease DashHorn\nwait 1\n");
  const auto held = Mono(w, -1.9, -1.1), after = Mono(w, -0.8, -0.01), before = Mono(w, -2.8, -2.1);
  for (double hz : {400.0, 500.0}) {
    EXPECT_GT(Tone(held, hz), 10 * Tone(after, hz) + 1e-4) << hz;
    EXPECT_GT(Tone(held, hz), 10 * Tone(before, hz) + 1e-4) << hz;
  }
  // A tone, not noise: well between the two there is little.
  EXPECT_GT(Tone(held, 400), 5 * Tone(held, 450));
}

TEST(AudioOut, MusicSwitchedOffIsSilenceInTheMenu) {
  const std::string open = "tap BSettings\nframes 1\n";
  wavtest::Wav on = Record(open + "tap BSettingsSave\nwait 2\n");
  wavtest::Wav off = Record(open + "toggle CheckBox false\ntap BSettingsSave\nexpect field AudioListener.pause true\nwait 2\n");
  EXPECT_GT(Rms(Mono(on, -1, 0)), 0.005);
  EXPECT_EQ(Rms(Mono(off, -1, 0)), 0);
}

TEST(AudioOut, VolumeSliderAtHalfHalvesTheAmplitude) {
  const std::string open = "tap BSettings\nframes 1\n";
  wavtest::Wav full = Record(open + "tap BSettingsSave\nwait 5\n");
  wavtest::Wav half = Record(open + "slider Slider 0.5\ntap BSettingsSave\nexpect field AudioListener.volume 0.5\nwait 5\n");
  // Over the music's whole loop (four seconds), so where in it each run is does not matter.
  const double ratio = Rms(Mono(half, -4, 0)) / Rms(Mono(full, -4, 0));
  EXPECT_NEAR(ratio, 0.5, 0.03);
}

TEST(AudioOut, EngineNoteRisesWithSpeed) {
  wavtest::Wav w = Record("scene 2\nwait 3\ndrive 1 0\nwait 6\nexpect field VehicleController.engineRunning true\n");
  const double idle = wavtest::Peak(Mono(w, -7.8, -6.8), 30, 120);
  const double fast = wavtest::Peak(Mono(w, -1, 0), 30, 120);
  EXPECT_GT(fast, idle * 1.2) << "idle " << idle << " Hz, at speed " << fast << " Hz";
}

TEST(AudioOut, IndicatorRelayTicksWhileTheLampsFlash) {
  // The same drive with and without the indicator: the runs are identical but for the relay,
  // so what differs between the recordings is its ticks alone.
  const std::string drive = "scene 2\nwait 3\n";
  wavtest::Wav plain = Record(drive + "frames 1\nwait 2\n");
  wavtest::Wav flashing = Record(drive + "tap DashLeftIndicator\nwait 2\n");
  ASSERT_EQ(plain.samples.size(), flashing.samples.size());
  wavtest::Wav diff = flashing;
  for (std::size_t i = 0; i < diff.samples.size(); ++i)
    diff.samples[i] = static_cast<std::int16_t>(flashing.samples[i] - plain.samples[i]);
  int ticks = 0;
  bool inTick = false;
  for (double t = -2.1; t < 0; t += 0.02) {
    const bool loud = Rms(Mono(diff, t, t + 0.02)) > 1e-4;
    if (loud && !inTick) ++ticks;
    inTick = loud;
  }
  // A tick each 0.4 s, the first at once.
  EXPECT_GE(ticks, 4);
  EXPECT_LE(ticks, 6);
  EXPECT_EQ(Rms(Mono(diff, 0, 2.9)), 0) << "nothing differs before the indicator";
}

TEST(AudioOut, UnwritableFileStopsTheLaunchWithTheReason) {
  const std::string cmd = std::string(TRUCKGAME_BINARY) +
                          " --headless --script /dev/null --audio-out /nonexistent-dir/x.wav > /dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
