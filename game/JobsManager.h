#pragma once
// The job board on "GameManager": five jobs generated for the yard the truck stands in, taken
// with the buttons "BTake1" to "BTake5". Taking one spawns its trailer, moves the delivery zone
// to the destination and removes every job marker and the board itself.
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Transform.h"
#include "engine/ui/UILabel.h"
#include "engine/ui/UISprite.h"
#include "game/JobProperty.h"

namespace tg {
using namespace engine;

class TrailerManager;
class PathDraw;

/// One board row: its widgets and the job it shows.
struct UIJobProperty {
  Ref<UISprite> avatar;
  Ref<UILabel> jobDefinition, points, weight, distance, price;
  JobProperty job;

  void Reflect(FieldVisitor& v);
};

class JobsManager final : public Behaviour {
  ENGINE_TYPE(JobsManager, Behaviour)

 public:
  Ref<GameObject> jobsTriggers;
  std::vector<UIJobProperty> uiJobList;
  int lastCreated = 0;
  Ref<TrailerManager> trailerManager;
  Ref<Transform> deconnectionTriggers;
  Ref<Transform> deconnection;
  Ref<PathDraw> pathDraw;

  /// Fills the rows with jobs from `startPoint`'s yard (the random draws in a fixed order).
  void GetJobs(int startPoint);
  static void reshuffle(std::vector<int>& arr);
  static int getPriceConstant() { return 10; }
  /// Bound to the take buttons; the pressed button's name selects the row.
  void createJob(GameObject* pressed);

  static void Describe(TypeBuilder<JobsManager>& t);
  void Reflect(FieldVisitor& v) override;
};

/// A yard's job marker.
class TriggerJobs final : public Behaviour {
  ENGINE_TYPE(TriggerJobs, Behaviour)

 public:
  int point = 0;

  void OnTriggerEnter(Collider& other) override;
  void OnTriggerExit(Collider& other) override;
  void Reflect(FieldVisitor& v) override;
};

/// True when the collider belongs to the player's truck (its body's object is named "Player").
bool IsPlayerBody(const Collider& other);

}  // namespace tg
