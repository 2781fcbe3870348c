// What the game sounds like, heard through --audio-out recordings of scripted runs: the horn's
// tones, the music switch and volume, the engine note, every clip at the place the game plays it,
// and the recording's repeatability.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/audio/Synth.h"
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

// The engine sounds as loud from the chase camera as from the cab.
TEST(AudioOut, EngineNoteCarriesToTheChaseCamera) {
  const std::string idle = "scene 2\nwait 3\n";
  wavtest::Wav chase = Record(idle + "frames 3\nwait 1\n");
  wavtest::Wav cab = Record(idle + "tap BCamera\ntap BCamera\ntap BCamera\nwait 1\nexpect field VehicleCameraController.mode DriverView\n");
  const double idleHz = 0.8 * engine::audio::kEngineFundamental;
  const double fromChase = Tone(Mono(chase, -0.5, 0), idleHz), fromCab = Tone(Mono(cab, -0.5, 0), idleHz);
  EXPECT_GT(fromCab, 0.01);
  EXPECT_NEAR(fromChase / fromCab, 1.0, 0.1) << "chase " << fromChase << ", cab " << fromCab;
}

// Every clip heard where the game makes that sound. A row's `action` is the player's move (or
// nothing, for a sound that comes by itself) after `before`; what is heard is the recording from
// the action on, less the recording of the same run with `instead` in its place where one is
// given, so that only what the action adds is left. The clip must be heard starting `start`
// seconds after the action (give or take a tenth): a slice of it from `at` seconds in is matched
// against the recording. The horn, the engine note, the indicator and the menu music have tests
// of their own above.
TEST(AudioOut, EveryClipPlaysWhereTheGameMakesItsSound) {
  struct Row {
    const char* clip;
    std::string before, action, instead;
    double start, at;
  };
  const std::string level = "scene 2\nwait 2.5\n";
  const std::string engineOff = level + "tap DashStart\nwait 2\n";
  const std::string atStationEngineOff = level + "teleport Player to FuelStation1\nwait 1.5\ntap BFuelTOff\nwait 2\n";
  const std::string garagePaintConfirm =
      "set save PlayerData.bytes Cash int 500\ntap BPlay\nframes 3\ntap Tab3\nwait 0.35\ntap ColorBlue\ntap BPaint\nwait 0.5\n";
  const std::string besideTrailer = level +
                                    "teleport Player to JobMarker1\nframes 2\ntap DashStart\nframes 30\ntap BTake1\nwait 2\n"
                                    "teleport Player to Trailer\nframes 30\n";
  const Row rows[] = {
      {"button", "", "tap BSettings", "frames 1", 0, 0},
      {"logo", "", "", "", 0.3, 0.45},
      {"purchase", garagePaintConfirm, "tap BYesIsEnable", "tap BNoIsEnable", 0, 0.02},
      {"starter", engineOff, "tap DashStart", "frames 1", 0, 0.2},
      {"engine_off", level + "wait 0.5\n", "tap DashStart", "", 0, 0.1},
      {"hazard", engineOff, "tap DashHazard", "frames 1", 0.4, 0},
      {"wiper_up", engineOff, "tap DashWipers", "frames 1", 0.05, 0.1},
      {"wiper_down", engineOff, "tap DashWipers", "frames 1", 0.6, 0.1},
      {"transition", level + "wait 0.5\n", "tap BPause", "", 0, 0.02},
      {"refuel", atStationEngineOff, "tap BFuelTake", "tap DashStart", 0, 0.9},
      {"cash", atStationEngineOff, "tap BFuelTake", "tap DashStart", 0, 0.02},
      {"clunk", besideTrailer, "tap BConnect", "frames 1", 0, 0.05},
      // The yard crane rings three seconds into its swing: its second stroke, the engine quiet.
      {"crane_bell", level + "tap DashStart\n", "", "", 0.5, 0.5},
  };

  const nlohmann::json table = nlohmann::json::parse(std::ifstream(TRUCKGAME_TEST_DIR "/../assets/audio/clips.json"));
  std::map<std::string, float> lengths;
  for (auto& [name, seconds] : table.items()) lengths[name] = seconds.get<float>();
  const engine::audio::ClipBank bank = engine::audio::SynthesiseClips([&](std::string_view name, float fallback) {
    auto it = lengths.find(std::string(name));
    return it != lengths.end() ? it->second : fallback;
  });
  std::map<std::string, wavtest::Wav> recorded;  // rows share their runs
  auto heard = [&](const std::string& script) -> const wavtest::Wav& {
    auto it = recorded.find(script);
    if (it == recorded.end()) it = recorded.emplace(script, Record(script)).first;
    return it->second;
  };

  constexpr double kAfter = 1.2, kSlack = 0.05, kSlice = 0.05;
  const std::string after = "wait " + std::to_string(kAfter) + "\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.clip);
    const std::vector<float>& clip = bank.at(row.clip).samples;
    const auto from = static_cast<std::size_t>(row.at * 48000);
    ASSERT_LT(from + 1, clip.size());
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(kSlice * 48000), clip.size() - 1 - from);
    const std::vector<float> slice(clip.begin() + from, clip.begin() + from + n);

    const wavtest::Wav& with = heard(row.before + row.action + "\n" + after);
    const double begin = -kAfter + row.start + row.at - kSlack;
    std::vector<float> sound = Mono(with, begin, begin + 2 * kSlack + kSlice);
    if (!row.instead.empty()) {
      const wavtest::Wav& without = heard(row.before + row.instead + "\n" + after);
      ASSERT_EQ(with.samples.size(), without.samples.size());
      const std::vector<float> rest = Mono(without, begin, begin + 2 * kSlack + kSlice);
      for (std::size_t i = 0; i < sound.size(); ++i) sound[i] -= rest[i];
    }
    EXPECT_GT(wavtest::Rms(sound), 1e-3);
    // Other sounds of the scene share the recording (the music carried over by "scene", the
    // engine dying away): the clip itself matches above 0.9, any other clip below 0.2.
    EXPECT_GT(wavtest::Match(sound, slice, static_cast<std::size_t>(2 * kSlack * 48000)), 0.8);
  }
}

TEST(AudioOut, UnwritableFileStopsTheLaunchWithTheReason) {
  const std::string cmd = std::string(TRUCKGAME_BINARY) +
                          " --headless --script /dev/null --audio-out /nonexistent-dir/x.wav > /dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
