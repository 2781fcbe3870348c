#pragma once
// Legacy-style animation: named clips with a length and events. Playing advances the clip on the
// game clock; an event whose time is crossed sends its function name as a message to the
// object's behaviours (with its argument). Clips loop or play once.
#include <string>
#include <vector>

#include "engine/Component.h"

namespace engine {

struct AnimationEvent {
  float time = 0;
  std::string functionName;
  std::string stringParameter;
  void Reflect(FieldVisitor& v);
};

struct AnimationClip {
  std::string name;
  float length = 1;
  bool loop = false;
  std::vector<AnimationEvent> events;
  void Reflect(FieldVisitor& v);
};

class Animation final : public Behaviour {
  ENGINE_TYPE(Animation, Behaviour)

 public:
  std::vector<AnimationClip> clips;
  std::string defaultClip;
  bool playAutomatically = false;

  /// Plays the named clip (the default one when empty) from its start; false if there is none.
  bool Play(const std::string& clip = {});
  void Stop();
  void Stop(const std::string& clip);
  bool isPlaying() const { return !playing_.empty(); }
  bool IsPlaying(const std::string& clip) const { return playing_ == clip; }
  float time() const { return time_; }
  int playCount() const { return playCount_; }

  static void Describe(TypeBuilder<Animation>& t);
  void Start() override;
  void Update() override;
  void Reflect(FieldVisitor& v) override;

 private:
  [[gnu::noinline]] const AnimationClip* Find(const std::string& name) const;
  // Forms callable by name (animation events, scene-bound handlers).
  void PlayByName(std::string clip) { Play(clip); }
  void StopAll() { Stop(); }
  /// Sends the events with a time in (from, to], or [from, to] when `fromInclusive`; false when
  /// a handler stopped or restarted the animation.
  bool FireEvents(const AnimationClip& clip, float from, float to, bool fromInclusive);
  [[gnu::noinline]] bool SendEvents(const AnimationClip& clip, float from, float to, bool fromInclusive);
  /// The frame's advance of `clip` (nullptr: the playing clip is gone), events and all.
  [[gnu::noinline]] void Step(const AnimationClip* clip);
  std::string playing_;
  float time_ = 0;
  int playCount_ = 0;
  bool atStart_ = false;  // events at the clip's very start are still due
};

}  // namespace engine
