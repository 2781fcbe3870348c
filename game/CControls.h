#pragma once
// Coupling and uncoupling the job's trailer, and the triggers that decide when the couple and
// uncouple buttons and the parking explanation appear.
#include "engine/Component.h"
#include "engine/Routine.h"
#include "engine/Transform.h"

namespace tg {
using namespace engine;

class VehicleCameraController;
class PathDraw;

class CControls final : public Behaviour {
  ENGINE_TYPE(CControls, Behaviour)

 public:
  Ref<Transform> trailer;
  Ref<Transform> player;
  Ref<GameObject> deconnection;
  Ref<VehicleCameraController> VCC;
  Ref<PathDraw> pathDraw;
  Vector3 connectedExtrafixed{0, 0, 0};

  void Connect();
  void Deconnect();
  void findTrailer();
  Routine IDeconnect();

  static void Describe(TypeBuilder<CControls>& t);
  void Start() override;
  void Reflect(FieldVisitor& v) override;
};

/// On the truck's coupling area: the trailer's "Connection" entering or leaving.
class TriggerConnect final : public Behaviour {
  ENGINE_TYPE(TriggerConnect, Behaviour)

 public:
  void OnTriggerEnter(Collider& other) override;
  void OnTriggerExit(Collider& other) override;
};

/// On the delivery zone: counts the trailer's parking points inside it.
class TriggerDeconnect final : public Behaviour {
  ENGINE_TYPE(TriggerDeconnect, Behaviour)

 public:
  int deconnection = 0;
  void OnTriggerEnter(Collider& other) override;
  void OnTriggerExit(Collider& other) override;
  void Reflect(FieldVisitor& v) override;
};

/// On the delivery zone: the parking explanation, once per level.
class TriggerDeconnectInfo final : public Behaviour {
  ENGINE_TYPE(TriggerDeconnectInfo, Behaviour)

 public:
  void OnTriggerEnter(Collider& other) override;
};

/// At the yard's exit: warns a first-time player who leaves without a job.
class TriggerLeaveEarly final : public Behaviour {
  ENGINE_TYPE(TriggerLeaveEarly, Behaviour)

 public:
  void OnTriggerEnter(Collider& other) override;
};

}  // namespace tg
