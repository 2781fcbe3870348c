#include "engine/Object.h"

#include "engine/TypeInfo.h"

namespace engine {

const TypeInfo& Object::StaticType() {
  static const TypeInfo info = [] {
    TypeInfo t;
    t.name = "Object";
    return t;
  }();
  return info;
}

}  // namespace engine
