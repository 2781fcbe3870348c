/*
 * StartInitialize takes the renderer from its own object, replacing one set through Reflect.
 * Without a renderer tempMat is emptied, and changeMaterial has nothing to change.
 */
#include "game/ChangeMat.h"

#include "engine/GameObject.h"

namespace tg {

ENGINE_DEFINE_TYPE(ChangeMat)

void ChangeMat::Describe(TypeBuilder<ChangeMat>& t) {
  t.Method("StartInitialize", &ChangeMat::StartInitialize);
  t.Method("changeMaterial", &ChangeMat::changeMaterial);
}

void ChangeMat::StartInitialize() {
  myRenderer = gameObject().GetComponent<MeshRenderer>();
  tempMat = myRenderer ? myRenderer->material : Ref<Material>();
}

void ChangeMat::Reflect(FieldVisitor& v) {
  Super::Reflect(v);
  v.Field("m1", m1);
  v.Field("m2", m2);
  v.Field("myRenderer", myRenderer);
  v.Field("tempMat", tempMat);
}

}  // namespace tg
