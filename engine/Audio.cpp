#include "engine/Audio.h"

#include "engine/Engine.h"
#include "engine/Log.h"

namespace engine {

ENGINE_DEFINE_TYPE(AudioClip)
ENGINE_DEFINE_TYPE(AudioSource)

void AudioSource::Awake() {
  if (playOnAwake) Play();
}

void AudioSource::OnDisable() { Stop(); }

// Sound plays on the real-time clock: a stopped game does not stop what is already playing,
// only the listener's pause does.
// Most sources stand silent most of the time: they are passed over before the clock is read.
// A silent source rests until Play starts it, the one way it starts playing.
void AudioSource::LateUpdate() {
  if (playing_)
    Advance(Time::unscaledDeltaTime(), AudioListener::pause());
  else
    Rest(Phase::LateUpdate);
}

void AudioSource::Play() {
  playing_ = clip.get() != nullptr;
  time_ = 0;
  if (playing_) {
    ++playCount_;
    Wake();
  }
}

void AudioSource::Stop() {
  playing_ = false;
  time_ = 0;
}

void AudioSource::Pause() { playing_ = false; }

void AudioSource::PlayOneShot(AudioClip* oneShot, float volumeScale) {
  if (!oneShot) return;
  lastOneShot_ = oneShot->name;
  Engine::Current().audio().OneShot(*this, oneShot, volumeScale);
}

void AudioSource::Advance(float realSeconds, bool listenerPaused) {
  if (!playing_ || (listenerPaused && !ignoreListenerPause)) return;
  time_ += realSeconds * (pitch > 0 ? pitch : 0);
  AudioClip* c = clip.get();
  if (!c) {
    playing_ = false;
  } else if (time_ >= c->length) {
    if (loop && c->length > 0)
      while (time_ >= c->length) time_ -= c->length;
    else
      Stop();
  }
}

void AudioSource::Reflect(FieldVisitor& v) {
  v.Field("clip", clip);
  v.Field("volume", volume);
  v.Field("pitch", pitch);
  v.Field("loop", loop);
  v.Field("playOnAwake", playOnAwake);
  v.Field("ignoreListenerPause", ignoreListenerPause);
  v.Field("priority", priority);
  v.Field("spatialBlend", spatialBlend);
  v.Field("minDistance", minDistance);
  v.Field("maxDistance", maxDistance);
}

AudioClip* AudioState::Clip(const std::string& name) {
  auto it = clips_.find(name);
  if (it != clips_.end()) return it->second.get();
  Debug::LogWarning("Audio clip \"" + name + "\" has no length on record; using one second");
  auto clip = std::make_unique<AudioClip>(name, 1.f);
  AudioClip* raw = clip.get();
  clips_.emplace(name, std::move(clip));
  return raw;
}

void AudioState::SetClipLength(const std::string& name, float seconds) {
  auto it = clips_.find(name);
  if (it != clips_.end())
    it->second->length = seconds;
  else
    clips_.emplace(name, std::make_unique<AudioClip>(name, seconds));
}

bool AudioListener::pause() { return Engine::Current().audio().listenerPaused; }
void AudioListener::SetPause(bool paused) { Engine::Current().audio().listenerPaused = paused; }
float AudioListener::volume() { return Engine::Current().audio().listenerVolume; }
void AudioListener::SetVolume(float v) { Engine::Current().audio().listenerVolume = v; }

}  // namespace engine
