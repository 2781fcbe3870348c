#pragma once
// The long-lived managers' static instance: the first one created keeps the role, a later copy
// stays inert, and the role is free again once its holder is destroyed.
#include "engine/Object.h"

namespace tg {

/// True when `self` holds (or now takes) the role.
template <class T> bool ClaimInstance(engine::Ref<T>& instance, T* self) {
  if (instance && instance.get() != self) return false;
  instance = self;
  return true;
}

template <class T> void ReleaseInstance(engine::Ref<T>& instance, const T* self) {
  if (instance.get() == self) instance.reset();
}

}  // namespace tg
