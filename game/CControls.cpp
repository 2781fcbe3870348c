/*
 * Connect finds the active trailer, hangs it under the truck, joins the two bodies and switches
 * the trailer's wheels on. Deconnect starts a routine that undoes the coupling and, after a pause,
 * reports the finish. Both reach the screen through the shared uiManager in GameVariables, which
 * may be null and is tested at each use. The trigger classes change no coupling: they only show or
 * hide prompts and messages.
 */
#include "game/CControls.h"

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/persist/Preferences.h"
#include "engine/physics/Physics.h"
#include "engine/vehicle/TrailerController.h"
#include "engine/vehicle/VehicleController.h"
#include "game/GameVariables.h"
#include "game/JobsManager.h"
#include "game/PathDraw.h"
#include "game/UIManager.h"
#include "game/VehicleCameraController.h"
#include "menus/PlayerFiles.h"

namespace tg {

ENGINE_DEFINE_TYPE(CControls)
ENGINE_DEFINE_TYPE(TriggerConnect)
ENGINE_DEFINE_TYPE(TriggerDeconnect)
ENGINE_DEFINE_TYPE(TriggerDeconnectInfo)
ENGINE_DEFINE_TYPE(TriggerLeaveEarly)

namespace {
UIManager* Hud() { return GameVariables::uiManager.get(); }

// Switches a trailer's wheels: the i-th wheel behaviour among its children together with the
// i-th wheel collider, taken from the trailer controller's list when coupling and from the
// children when uncoupling.
void SetTrailerWheels(GameObject& trailer, TrailerController* controller, bool on) {
  // Wheels and colliders are paired purely by position, so both lists must keep the same order.
  // With 6 wheels and 4 listed colliders, wheels 4 and 5 are still switched, but without a
  // collider.
  std::vector<WheelBehaviour*> wheels = trailer.GetComponentsInChildren<WheelBehaviour>(true);
  std::vector<WheelCollider*> children = trailer.GetComponentsInChildren<WheelCollider>(true);
  for (std::size_t i = 0; i < wheels.size(); ++i) {
    WheelCollider* collider = nullptr;
    // A trailer coupled without a controller also falls back to the colliders found among its
    // children.
    if (controller)
      collider = i < controller->wheelColliders.size() ? controller->wheelColliders[i].get() : nullptr;
    else
      collider = i < children.size() ? children[i] : nullptr;
    if (collider) collider->SetEnabled(on);
    wheels[i]->SetEnabled(on);
  }
}
}  // namespace

void CControls::Describe(TypeBuilder<CControls>& t) {
  t.Method("Connect", &CControls::Connect).Method("Deconnect", &CControls::Deconnect);
}

void CControls::Reflect(FieldVisitor& v) {
  v.Field("trailer", trailer);
  v.Field("player", player);
  v.Field("deconnection", deconnection);
  v.Field("VCC", VCC);
  v.Field("pathDraw", pathDraw);
  v.Field("connectedExtrafixed", connectedExtrafixed);
}

void CControls::Start() {
  // Without a truck in GameVariables, a player set through Reflect stays as it is.
  if (VehicleController* truck = GameVariables::carController.get()) player = &truck->transform();
}

void CControls::findTrailer() {
  GameObject* found = nullptr;
  // Inactive trailers are passed over, and when several are active the last one in the list wins.
  for (GameObject* go : Engine::Current().FindAll("Trailer", true))
    if (go->activeInHierarchy()) found = go;
  if (!found) {
    Debug::LogError("CControls: there is no trailer to couple");
    return;
  }
  trailer = &found->transform();
  // Hiding the connection point takes away the object whose name TriggerConnect looks for.
  if (Transform* connection = found->transform().Find("Connection")) connection->gameObject().SetActive(false);
}

void CControls::Connect() {
  findTrailer();
  Transform* t = trailer.get();
  Transform* truckTransform = player.get();
  if (!t || !truckTransform) return;
  GameObject& truckObject = truckTransform->gameObject();
  VehicleController* truck = truckObject.GetComponent<VehicleController>();

  if (Transform* traffic = truckTransform->Find("TrafficControl")) Destroy(&traffic->gameObject());
  if (UIManager* hud = Hud()) {
    hud->PlayConnect(false);
    hud->ShowMessage("DELIVER THE CARGO TO ITS DESTINATION\nFOLLOW THE RED LINE ON YOUR GPS");
  }
  Rigidbody* truckBody = truck ? truck->body() : truckObject.GetComponent<Rigidbody>();
  // The truck is held kinematic while the trailer is moved onto it and joined, so that the jump
  // does not throw it about. It is released only once the joint and the wheels are ready.
  if (truckBody) truckBody->isKinematic = true;

  t->SetParent(truckTransform, true);
  // The trailer's origin is snapped onto the truck's, so the trailer model must be laid out
  // relative to the truck's origin.
  t->SetLocalPosition(Vec3::zero);
  if (auto* joint = t->gameObject().GetComponent<ConfigurableJoint>()) joint->connectedBody = truckBody;

  auto* controller = t->gameObject().GetComponent<TrailerController>();
  if (controller) controller->SetEnabled(true);
  SetTrailerWheels(t->gameObject(), controller, true);

  if (truckBody) truckBody->isKinematic = false;
  if (auto* trailerBody = t->gameObject().GetComponent<Rigidbody>()) trailerBody->isKinematic = false;
  if (truck) truck->PlayClunk();
  if (PathDraw* line = pathDraw.get()) line->mapOn = true;

  if (VehicleCameraController* camera = VCC.get()) {
    camera->isConnected = true;
    // connectedExtrafixed is a position in the parent's space, while the half turn is about the
    // camera point's own y axis.
    if (Transform* fixed = camera->targetFixed1Position.get()) {
      fixed->SetLocalPosition(connectedExtrafixed);
      fixed->Rotate({0, -180, 0}, Transform::Space::Self);
    }
  }
}

// Returns without waiting for the uncoupling to finish: playFinish comes only after the routine's
// half-second wait.
void CControls::Deconnect() { StartCoroutine(IDeconnect()); }

Routine CControls::IDeconnect() {
  if (GameObject* zone = deconnection.get()) zone->SetActive(false);
  Transform* truckTransform = player.get();
  // The coupled trailer is looked up under the truck by name, whatever the field held before. A
  // missing truck also gives no trailer, so the one check below covers both, and truckTransform is
  // not null past it.
  trailer = truckTransform ? truckTransform->Find("Trailer") : nullptr;
  if (UIManager* hud = Hud()) hud->PlayDeconnect(false);
  Transform* t = trailer.get();
  if (!t) {
    Debug::LogError("CControls: no trailer is coupled to the truck");
    co_return;
  }
  auto* controller = t->gameObject().GetComponent<TrailerController>();
  // No controller is passed, which selects the colliders found among the children.
  SetTrailerWheels(t->gameObject(), nullptr, false);
  if (controller) controller->SetEnabled(false);
  if (auto* joint = t->gameObject().GetComponent<ConfigurableJoint>()) joint->connectedBody.reset();
  t->SetParent(nullptr, true);
  if (UIManager* hud = Hud()) hud->HideMessage();
  // A kinematic body stays where it was parked once the truck no longer holds it.
  if (auto* trailerBody = t->gameObject().GetComponent<Rigidbody>()) trailerBody->isKinematic = true;
  if (VehicleController* truck = truckTransform->gameObject().GetComponent<VehicleController>()) truck->PlayClunk();

  co_await WaitForSeconds(0.5);
  // The screen, the truck and the camera are looked up again after the wait rather than kept
  // across it, since they may have changed meanwhile.
  if (UIManager* hud = Hud()) hud->playFinish(player.get());
  if (VehicleCameraController* camera = VCC.get()) camera->isConnected = false;
}

void TriggerConnect::OnTriggerEnter(Collider& other) {
  if (other.gameObject().name == "Connection")
    if (UIManager* hud = Hud()) hud->PlayConnect(true);
}

void TriggerConnect::OnTriggerExit(Collider& other) {
  if (other.gameObject().name == "Connection")
    if (UIManager* hud = Hud()) hud->PlayConnect(false);
}

void TriggerDeconnect::Reflect(FieldVisitor& v) { v.Field("deconnection", deconnection); }

void TriggerDeconnect::OnTriggerEnter(Collider& other) {
  if (other.gameObject().name != "DeconnectionPoint") return;
  // Shown once both parking points are inside; a third point does not show it again.
  if (deconnection++ == 1)
    if (UIManager* hud = Hud()) hud->PlayDeconnect(true);
}

void TriggerDeconnect::OnTriggerExit(Collider& other) {
  if (other.gameObject().name != "DeconnectionPoint") return;
  // Leaving takes the count from 2 to 1 and hides the button. Going from 3 to 2 changes nothing,
  // as two points are still inside.
  if (deconnection-- == 2)
    if (UIManager* hud = Hud()) hud->PlayDeconnect(false);
}

void TriggerDeconnectInfo::OnTriggerEnter(Collider& other) {
  if (other.gameObject().name != "DeconnectionPoint") return;
  if (UIManager* hud = Hud()) hud->ShowInfoParking();
  // The object switches itself off, so the explanation does not come again unless something
  // reactivates it.
  gameObject().SetActive(false);
}

void TriggerLeaveEarly::OnTriggerEnter(Collider& other) {
  if (!IsPlayerBody(other)) return;
  UIManager* hud = Hud();
  // No warning once the first mission is recorded as done or a job has been taken.
  if (!hud || Preferences::GetInt(PlayerFiles::kDoneFirstMissionKey) == 1 || hud->hasTakenJob) return;
  hud->ShowMessage("LEFT YARD WITHOUT TAKING A JOB\nRESTART FROM PAUSE MENU TO RETURN TO YARD");
}

}  // namespace tg
