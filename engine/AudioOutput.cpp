// The bridge from the audio state to the mixer: each frame's end turns every playing source into
// a voice command (clip, gains from volume, listener and position, pitch, pause), and when
// recording renders the frame's real duration into the WAV file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory_resource>
#include <unordered_map>
#include <vector>

#include "engine/Audio.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Transform.h"
#include "engine/audio/Mixer.h"
#include "engine/audio/Synth.h"
#include "engine/render/Render.h"

namespace engine {
namespace {

struct Listener {
  bool positional = false;
  Vector3 position{0, 0, 0};
  Vector3 right{1, 0, 0};
};

// The listener is the active camera: the deepest enabled one drawing to the screen. `found` is
// the caller's storage for the search, kept between frames.
Listener FindListener(const Engine& engine, std::vector<Component*>& found) {
  Listener l;
  const Camera* best = nullptr;
  engine.FindObjectsOfType(Camera::StaticType(), false, found);
  for (Component* component : found) {
    auto* c = static_cast<Camera*>(component);
    if (!c->enabled() || !c->targetTexture.empty()) continue;
    if (!best || c->depth > best->depth) best = c;
  }
  if (best) {
    l.positional = true;
    l.position = best->transform().position();
    l.right = best->transform().right();
  }
  return l;
}

void WriteU32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

struct AudioState::Output {
  audio::Mixer mixer;
  audio::ClipBank bank;
  std::FILE* wav = nullptr;
  std::uint32_t dataBytes = 0;
  double pendingFrames = 0;
  std::vector<std::int16_t> scratch;

  struct Slot {
    audio::VoiceCommand sent;  // what the mixer was last told
    bool valid = false;        // false: tell it again
    long seen = 0;             // the frame this source was last found
    bool oneShot = false;      // a PlayOneShot voice, not a source's own
    bool heedsPause = true;    // a one-shot held by the listener's pause
    double oneShotLeft = 0;    // seconds it still sounds
  };
  // Its nodes come from a pool that takes back what an erase frees: a source that starts and
  // stops again and again takes the node the last one left.
  std::pmr::unsynchronized_pool_resource nodes;
  std::pmr::unordered_map<const AudioSource*, std::uint16_t> bySource{&nodes};
  std::vector<Slot> slots = std::vector<Slot>(audio::kMaxVoices);
  std::vector<std::uint16_t> freeSlots;
  long frame = 0;
  std::vector<Component*> cameras, sources;  // each frame's searches, kept so they allocate once

  Output() {
    for (int i = audio::kMaxVoices - 1; i >= 0; --i) freeSlots.push_back(static_cast<std::uint16_t>(i));
  }
  ~Output() {
    if (wav) std::fclose(wav);
  }

  void Send(std::uint16_t slot, audio::VoiceCommand c) {
    c.slot = slot;
    Slot& s = slots[slot];
    const audio::VoiceCommand& o = s.sent;
    if (s.valid && o.clip == c.clip && o.generation == c.generation && o.gainLeft == c.gainLeft &&
        o.gainRight == c.gainRight && o.pitch == c.pitch && o.loop == c.loop && o.paused == c.paused)
      return;
    s.valid = mixer.Send(c);
    s.sent = c;
  }
  void Release(std::uint16_t slot) {
    Send(slot, audio::VoiceCommand{});
    slots[slot].oneShot = false;
    freeSlots.push_back(slot);
  }

  void WriteHeader() {
    unsigned char h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                           16, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 16, 0,
                           'd', 'a', 't', 'a', 0, 0, 0, 0};
    WriteU32(h + 4, 36 + dataBytes);
    WriteU32(h + 24, audio::kSampleRate);
    WriteU32(h + 28, audio::kSampleRate * 4);
    WriteU32(h + 40, dataBytes);
    std::fseek(wav, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, wav);
    std::fseek(wav, 0, SEEK_END);
  }
};

AudioState::AudioState() = default;
AudioState::~AudioState() = default;

void AudioState::StartOutput() {
  if (out_) return;
  out_ = std::make_unique<Output>();
  out_->bank = audio::SynthesiseClips([this](std::string_view name, float fallback) {
    auto it = clips_.find(name);
    return it != clips_.end() ? it->second->length : fallback;
  });
}

bool AudioState::RecordTo(const std::string& path) {
  StartOutput();
  if (out_->wav) std::fclose(out_->wav);
  out_->wav = std::fopen(path.c_str(), "wb");
  if (!out_->wav) {
    Debug::LogError("Cannot write the audio recording \"" + path + "\"");
    return false;
  }
  out_->dataBytes = 0;
  out_->WriteHeader();
  return true;
}

bool AudioState::recording() const { return out_ && out_->wav; }
audio::Mixer* AudioState::mixer() { return out_ ? &out_->mixer : nullptr; }
int AudioState::voicesInUse() const {
  return out_ ? audio::kMaxVoices - static_cast<int>(out_->freeSlots.size()) : 0;
}

namespace {

// Gains for a source: its volume and the listener's, then distance and pan by the spatial blend.
std::pair<float, float> Gains(const AudioSource& s, const Listener& l, float master, float scale) {
  float gain = std::max(0.f, s.volume * scale) * std::max(0.f, master);
  float pan = 0;
  const float blend = std::clamp(s.spatialBlend, 0.f, 1.f);
  if (l.positional && blend > 0) {
    const Vector3 d = s.transform().position() - l.position;
    const float dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const float near = std::max(0.f, s.minDistance);
    const float att = dist >= s.maxDistance ? 0.f : dist <= near ? 1.f : near / dist;
    const float side = dist > 1e-3f ? (d.x * l.right.x + d.y * l.right.y + d.z * l.right.z) / dist : 0.f;
    gain *= (1 - blend) + blend * att;
    pan = blend * side;
  }
  // Constant power: a source in the middle has the same loudness as one at the side.
  const float angle = (pan + 1) * 0.78539816f;
  return {gain * std::cos(angle), gain * std::sin(angle)};
}

}  // namespace

const audio::ClipBuffer* BufferFor(audio::ClipBank& bank, const AudioClip* clip) {
  if (!clip) return nullptr;
  auto it = bank.find(clip->name);
  if (it == bank.end()) it = bank.emplace(clip->name, audio::SynthesiseFallback(clip->length)).first;
  return &it->second;
}

void AudioState::OneShot(const AudioSource& source, AudioClip* clip, float volumeScale) {
  if (!out_ || !clip || (listenerPaused && !source.ignoreListenerPause)) return;
  const auto [left, right] = Gains(source, FindListener(Engine::Current(), out_->cameras), listenerVolume, volumeScale);
  StartOneShot(clip, left, right, source.pitch, !source.ignoreListenerPause);
}

void AudioState::PlayInterfaceSound(AudioClip* clip, float volume, float pitch) {
  if (!out_ || !clip || listenerPaused) return;
  // Centred: equal power in both channels, as a source with no spatial blend has.
  const float gain = std::max(0.f, volume) * std::max(0.f, listenerVolume) * 0.70710678f;
  StartOneShot(clip, gain, gain, pitch, true);
}

void AudioState::StartOneShot(AudioClip* clip, float gainLeft, float gainRight, float pitch, bool heedsPause) {
  Output& o = *out_;
  if (o.freeSlots.empty()) return;
  const std::uint16_t slot = o.freeSlots.back();
  o.freeSlots.pop_back();
  audio::VoiceCommand c;
  c.clip = BufferFor(o.bank, clip);
  c.generation = ++o.slots[slot].sent.generation;
  c.gainLeft = gainLeft;
  c.gainRight = gainRight;
  c.pitch = std::max(0.f, pitch);
  o.slots[slot].oneShot = true;
  o.slots[slot].heedsPause = heedsPause;
  o.slots[slot].oneShotLeft = clip->length / std::max(0.01f, c.pitch);
  o.Send(slot, c);
}

void AudioState::EndFrame(double realSeconds) {
  if (!out_) return;
  Output& o = *out_;
  Engine& engine = Engine::Current();
  ++o.frame;
  const Listener listener = FindListener(engine, o.cameras);

  engine.FindObjectsOfType(AudioSource::StaticType(), false, o.sources);
  for (Component* component : o.sources) {
    auto* s = static_cast<AudioSource*>(component);
    auto it = o.bySource.find(s);
    const bool wanted = s->isPlaying() && s->enabled() && s->clip.get();
    if (it == o.bySource.end()) {
      if (!wanted || o.freeSlots.empty()) continue;
      it = o.bySource.emplace(s, o.freeSlots.back()).first;
      o.freeSlots.pop_back();
      o.slots[it->second].valid = false;
    }
    Output::Slot& slot = o.slots[it->second];
    slot.seen = o.frame;
    audio::VoiceCommand c;
    if (wanted) {
      c.clip = BufferFor(o.bank, s->clip.get());
      // A new Play restarts the voice; a source that took over a freed slot starts afresh too.
      c.generation = static_cast<std::uint32_t>(s->playCount()) * 2654435761u + it->second;
      std::tie(c.gainLeft, c.gainRight) = Gains(*s, listener, listenerVolume, 1);
      c.pitch = std::max(0.f, s->pitch);
      c.loop = s->loop;
      c.paused = listenerPaused && !s->ignoreListenerPause;
    }
    o.Send(it->second, c);
  }
  // Sources gone (destroyed, deactivated) or stopped give their voice back.
  for (auto it = o.bySource.begin(); it != o.bySource.end();) {
    Output::Slot& slot = o.slots[it->second];
    if (slot.seen != o.frame || !slot.sent.clip) {
      o.Release(it->second);
      it = o.bySource.erase(it);
    } else {
      ++it;
    }
  }
  for (std::uint16_t i = 0; i < audio::kMaxVoices; ++i) {
    Output::Slot& slot = o.slots[i];
    if (!slot.oneShot) continue;
    // One playing when the listener pauses holds where it is until the pause ends.
    audio::VoiceCommand c = slot.sent;
    c.paused = listenerPaused && slot.heedsPause;
    o.Send(i, c);
    // Released a frame after its time is up: a clip shorter than a frame still gets mixed.
    if (slot.oneShotLeft <= 0)
      o.Release(i);
    else if (!slot.sent.paused)
      slot.oneShotLeft -= realSeconds;
  }
  // A queue that was full drops nothing for good: what it refused is sent again.
  for (auto& [source, index] : o.bySource)
    if (!o.slots[index].valid) o.Send(index, o.slots[index].sent);

  if (!o.wav) return;
  o.pendingFrames += std::max(0.0, realSeconds) * audio::kSampleRate;
  const int frames = static_cast<int>(o.pendingFrames);
  o.pendingFrames -= frames;
  if (frames <= 0) return;
  o.scratch.resize(static_cast<std::size_t>(2 * frames));
  o.mixer.Render(o.scratch.data(), frames);
  std::fwrite(o.scratch.data(), sizeof(std::int16_t), o.scratch.size(), o.wav);
  o.dataBytes += static_cast<std::uint32_t>(o.scratch.size() * sizeof(std::int16_t));
  o.WriteHeader();
  std::fflush(o.wav);
}

}  // namespace engine
