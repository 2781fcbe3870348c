#pragma once
// Audio state: clips have a length, sources play them on the real-time clock, and the listener's
// pause and volume apply as they would on a device. Everything is observable, so tests can check
// what would be heard. Once output is started, the same state drives a real mixer each frame
// (engine/audio/Mixer.h), heard through the system's device or recorded to a WAV file.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/Component.h"

namespace engine {

/// A sound asset. Scene files name clips "clip:<name>"; lengths come from assets/audio/clips.json.
class AudioClip final : public Object {
  ENGINE_TYPE(AudioClip, Object)

 public:
  AudioClip(std::string clipName, float seconds) : name(std::move(clipName)), length(seconds) {}
  std::string name;
  float length;
};

class AudioSource final : public Behaviour {
  ENGINE_TYPE(AudioSource, Behaviour)

 public:
  Ref<AudioClip> clip;
  float volume = 1;
  float pitch = 1;
  bool loop = false;
  bool playOnAwake = false;
  bool ignoreListenerPause = false;
  int priority = 128;
  float spatialBlend = 1;
  /// Metres: full loudness within minDistance, falling as minDistance / distance beyond it, and
  /// silence from maxDistance on.
  float minDistance = 5;
  float maxDistance = 500;

  void Play();
  void Stop();
  void Pause();
  /// Plays `clip` once on top of whatever the source plays.
  void PlayOneShot(AudioClip* oneShot, float volumeScale = 1);
  bool isPlaying() const { return playing_; }
  float playTime() const { return time_; }
  int playCount() const { return playCount_; }
  /// Name of the clip last started by PlayOneShot.
  const std::string& lastOneShot() const { return lastOneShot_; }

  void Awake() override;
  void OnDisable() override;
  void LateUpdate() override;
  void Reflect(FieldVisitor& v) override;
  /// Advances the play position by a frame's real duration.
  void Advance(float realSeconds, bool listenerPaused);

 private:
  bool playing_ = false;
  float time_ = 0;
  int playCount_ = 0;
  std::string lastOneShot_;
};

namespace audio {
class Mixer;
}

class AudioState {
 public:
  AudioState();
  ~AudioState();
  AudioState(const AudioState&) = delete;
  AudioState& operator=(const AudioState&) = delete;

  bool listenerPaused = false;
  float listenerVolume = 1;
  /// A clip by name; unknown names get a clip of one second and a warning.
  AudioClip* Clip(const std::string& name);
  void SetClipLength(const std::string& name, float seconds);

  // Output -----------------------------------------------------------------------------------
  /// Synthesises the clips and feeds the mixer from now on; a device (or nothing, when there is
  /// none) renders it on its own thread through mixer().
  void StartOutput();
  /// Like StartOutput, but the main thread renders each frame's real duration into a 16-bit
  /// stereo 48 kHz WAV file, so a scripted run records the same file every time. False (with a
  /// log line) when the file cannot be written.
  bool RecordTo(const std::string& path);
  bool recording() const;
  /// Null until output is started.
  audio::Mixer* mixer();
  /// The frame's end: hands every playing source's state to the mixer, and records the frame.
  void EndFrame(double realSeconds);
  /// Called by PlayOneShot: a voice of its own for the clip's length. A one-shot that the
  /// listener's pause would hold is not played: it would hold its voice until the pause ends,
  /// which with music off is for good.
  void OneShot(const AudioSource& source, AudioClip* clip, float volumeScale);
  /// Plays `clip` once, two-dimensional, at `volume` and `pitch`, on no source: the UI toolkit's
  /// sounds. The listener's volume and pause apply as to any source.
  void PlayInterfaceSound(AudioClip* clip, float volume, float pitch);
  /// Voices handed to the mixer at the last frame's end.
  int voicesInUse() const;

 private:
  struct Output;
  void StartOneShot(AudioClip* clip, float gainLeft, float gainRight, float pitch, bool heedsPause);
  std::map<std::string, std::unique_ptr<AudioClip>, std::less<>> clips_;
  std::unique_ptr<Output> out_;
};

class AudioListener {
 public:
  static bool pause();
  static void SetPause(bool paused);
  static float volume();
  static void SetVolume(float v);
};

}  // namespace engine
