#pragma once
// Position, rotation and scale of a game object, relative to its parent, and the hierarchy.
// World values are derived from the parents on every read; the hierarchy is shallow enough that
// this is cheaper than keeping caches coherent.
#include <string_view>
#include <vector>

#include "engine/Component.h"
#include "engine/Math.h"

namespace engine {

class Transform final : public Component {
  ENGINE_TYPE(Transform, Component)

 public:
  Vector3 localPosition() const { return localPosition_; }
  Quaternion localRotation() const { return localRotation_; }
  Vector3 localScale() const { return localScale_; }
  void SetLocalPosition(Vector3 p) { localPosition_ = p; }
  void SetLocalRotation(Quaternion q) { localRotation_ = glm::normalize(q); }
  void SetLocalScale(Vector3 s) { localScale_ = s; }
  Vector3 localEulerAngles() const { return EulerAngles(localRotation_); }
  void SetLocalEulerAngles(Vector3 e) { SetLocalRotation(Euler(e)); }

  Vector3 position() const;
  Quaternion rotation() const;
  Vector3 lossyScale() const;
  void SetPosition(Vector3 p);
  void SetRotation(Quaternion q);
  void SetPositionAndRotation(Vector3 p, Quaternion q);
  Vector3 eulerAngles() const { return EulerAngles(rotation()); }
  void SetEulerAngles(Vector3 e) { SetRotation(Euler(e)); }

  Vector3 forward() const { return rotation() * Vec3::forward; }
  Vector3 right() const { return rotation() * Vec3::right; }
  Vector3 up() const { return rotation() * Vec3::up; }

  Vector3 TransformPoint(Vector3 local) const;
  Vector3 InverseTransformPoint(Vector3 world) const;
  Vector3 TransformDirection(Vector3 local) const { return rotation() * local; }
  Vector3 InverseTransformDirection(Vector3 world) const { return glm::inverse(rotation()) * world; }

  enum class Space { Self, World };
  /// Rotates by Euler angles in degrees (Z, then X, then Y), about the object's own axes or the
  /// world's.
  void Rotate(Vector3 eulers, Space space = Space::Self);
  void Translate(Vector3 delta, Space space = Space::Self);
  void LookAt(Vector3 worldTarget, Vector3 worldUp = Vec3::up);

  Transform* parent() const { return parent_; }
  /// Re-parents; with `worldPositionStays` the world pose is kept, otherwise the local one.
  /// Activation changes that follow from the new parent are delivered at once.
  void SetParent(Transform* newParent, bool worldPositionStays = true);
  Transform* root();
  const std::vector<Transform*>& children() const { return children_; }
  std::size_t childCount() const { return children_.size(); }
  Transform* GetChild(std::size_t i) const { return children_.at(i); }
  /// Descendant by relative path "A/B/C" (child names), or nullptr.
  Transform* Find(std::string_view path) const;
  bool IsChildOf(const Transform& other) const;
  std::size_t GetSiblingIndex() const;

  void Reflect(FieldVisitor& v) override;

 private:
  friend class GameObject;
  friend class Engine;
  Vector3 localPosition_{0, 0, 0};
  Quaternion localRotation_{1, 0, 0, 0};
  Vector3 localScale_{1, 1, 1};
  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;
};

}  // namespace engine
