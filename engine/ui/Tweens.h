#pragma once
// The tweens of the UI, each moving one value of its own object linearly from `from` to `to`.
#include "engine/Math.h"
#include "engine/ui/UITweener.h"

namespace engine {

/// The local position, or the world position with worldSpace.
class TweenPosition : public UITweener {
  ENGINE_TYPE(TweenPosition, UITweener)

 public:
  Vector3 from{0, 0, 0};
  Vector3 to{0, 0, 0};
  bool worldSpace = false;

  void Reflect(FieldVisitor& v) override;

 protected:
  void OnUpdate(float factor, bool isFinished) override;
};

/// The alpha of the UIWidget on the object.
class TweenAlpha : public UITweener {
  ENGINE_TYPE(TweenAlpha, UITweener)

 public:
  float from = 1;
  float to = 1;

  void Reflect(FieldVisitor& v) override;

 protected:
  void OnUpdate(float factor, bool isFinished) override;
};

/// The local scale.
class TweenScale : public UITweener {
  ENGINE_TYPE(TweenScale, UITweener)

 public:
  Vector3 from{1, 1, 1};
  Vector3 to{1, 1, 1};

  void Reflect(FieldVisitor& v) override;

 protected:
  void OnUpdate(float factor, bool isFinished) override;
};

/// The colour of the UIWidget on the object.
class TweenColor : public UITweener {
  ENGINE_TYPE(TweenColor, UITweener)

 public:
  Color from;
  Color to;

  void Reflect(FieldVisitor& v) override;

 protected:
  void OnUpdate(float factor, bool isFinished) override;
};

}  // namespace engine
