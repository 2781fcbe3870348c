#include "engine/render/Animation.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Time.h"

namespace engine {

ENGINE_DEFINE_TYPE(Animation)

namespace {
// A clip far shorter than a frame would otherwise wrap thousands of times in one update; past
// this many wraps the rest of the frame is skipped without events.
constexpr int kMaxWrapsPerFrame = 64;

// True when a == b and both have four to eight letters (a clip's name, looked up every frame it
// plays): two four-byte words, overlapping, cover every letter. False says nothing for other
// lengths.
bool SameShortName(const std::string& a, const std::string& b) {
  const std::size_t n = a.size();
  if (n != b.size() || n < 4 || n > 8) return false;
  std::uint32_t a0, b0, a1, b1;
  std::memcpy(&a0, a.data(), 4);
  std::memcpy(&b0, b.data(), 4);
  std::memcpy(&a1, a.data() + n - 4, 4);
  std::memcpy(&b1, b.data() + n - 4, 4);
  return a0 == b0 && a1 == b1;
}

// a == b, without a library call for the short names clips have.
bool SameName(const std::string& a, const std::string& b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n < 4 || n > 8) return a == b;
  return SameShortName(a, b);
}
}  // namespace

void AnimationEvent::Reflect(FieldVisitor& v) {
  v.Field("time", time);
  v.Field("functionName", functionName);
  v.Field("stringParameter", stringParameter);
}

void AnimationClip::Reflect(FieldVisitor& v) {
  v.Field("name", name);
  v.Field("length", length);
  v.Field("loop", loop);
  v.Field("events", events);
}

void Animation::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("clips", clips);
  v.Field("defaultClip", defaultClip);
  v.Field("playAutomatically", playAutomatically);
}

void Animation::Describe(TypeBuilder<Animation>& t) {
  t.Method("Play", &Animation::PlayByName);
  t.Method("Stop", &Animation::StopAll);
}

const AnimationClip* Animation::Find(const std::string& name) const {
  for (const AnimationClip& c : clips)
    if (SameName(c.name, name)) return &c;
  return nullptr;
}

bool Animation::Play(const std::string& clip) {
  const AnimationClip* c = Find(clip.empty() ? defaultClip : clip);
  if (!c) return false;
  playing_ = c->name;
  time_ = 0;
  atStart_ = true;
  ++playCount_;
  Wake();
  return true;
}

void Animation::Stop() {
  playing_.clear();
  time_ = 0;
  atStart_ = false;
}

void Animation::Stop(const std::string& clip) {
  if (playing_ == clip) Stop();
}

void Animation::Start() {
  if (playAutomatically) Play(defaultClip);
}

bool Animation::FireEvents(const AnimationClip& clip, float from, float to, bool fromInclusive) {
  // Most clips (a flag's wave, a sign's swing) have no events: nothing to look at every frame.
  if (clip.events.empty()) return true;
  return SendEvents(clip, from, to, fromInclusive);
}

bool Animation::SendEvents(const AnimationClip& clip, float from, float to, bool fromInclusive) {
  const int play = playCount_;
  for (std::size_t i = 0; i < clip.events.size(); ++i) {
    const AnimationEvent& e = clip.events[i];
    if (e.time > to || e.time < from || (e.time == from && !fromInclusive)) continue;
    MethodArg arg;
    if (!e.stringParameter.empty()) arg = e.stringParameter;
    gameObject().engine().SendMessage(gameObject(), e.functionName, arg);
    // A handler that stopped or restarted the animation owns it from here on.
    if (playCount_ != play || playing_.empty()) return false;
  }
  return true;
}

void Animation::Update() {
  if (playing_.empty()) {
    // Nothing plays until Play, the one way a clip starts.
    Rest(Phase::Update);
    return;
  }
  // Find's answer: the first clip when it is the one named, else the search.
  const AnimationClip* clip =
      !clips.empty() && SameShortName(clips.front().name, playing_) ? &clips.front() : Find(playing_);
  // A looping clip without events that does not reach its end in this frame only moves on (what
  // Step does then), without a call.
  if (clip) {
    const float dt = Time::deltaTime();
    const float length = clip->length;
    if (dt > 0 && clip->loop && length > 0 && clip->events.empty() && time_ + dt < length) {
      atStart_ = false;
      time_ = time_ + dt;
      return;
    }
  }
  Step(clip);
}

void Animation::Step(const AnimationClip* clip) {
  if (!clip) {
    Stop();
    return;
  }
  const float dt = Time::deltaTime();
  if (dt <= 0) return;

  float from = time_;
  float to = time_ + dt;
  bool inclusive = atStart_;
  atStart_ = false;
  const float length = clip->length;

  if (clip->loop && length > 0) {
    int wraps = 0;
    while (to >= length) {
      if (!FireEvents(*clip, from, length, inclusive)) return;
      to -= length;
      from = 0;
      inclusive = true;
      if (++wraps == kMaxWrapsPerFrame) to = std::fmod(to, length);
    }
    if (!FireEvents(*clip, from, to, inclusive)) return;
    time_ = to;
    return;
  }

  if (to >= length) {
    if (!FireEvents(*clip, from, length, inclusive)) return;
    Stop();
    return;
  }
  if (!FireEvents(*clip, from, to, inclusive)) return;
  time_ = to;
}

}  // namespace engine
