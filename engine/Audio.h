#pragma once
// Audio state without sound output: clips have a length, sources play them on the real-time
// clock, and the listener's pause and volume apply as they would on a device. Everything is
// observable, so tests can check what would be heard.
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

class AudioState {
 public:
  bool listenerPaused = false;
  float listenerVolume = 1;
  /// A clip by name; unknown names get a clip of one second and a warning.
  AudioClip* Clip(const std::string& name);
  void SetClipLength(const std::string& name, float seconds);

 private:
  std::map<std::string, std::unique_ptr<AudioClip>, std::less<>> clips_;
};

class AudioListener {
 public:
  static bool pause();
  static void SetPause(bool paused);
  static float volume();
  static void SetVolume(float v);
};

}  // namespace engine
