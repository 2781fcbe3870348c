/*
 * Draws up delivery jobs when the player's truck enters a yard's marker, and turns a pressed row
 * into the current delivery. TriggerJobs finds the board through the level registry and has it
 * filled for that yard, then shows it through the HUD. createJob copies the chosen row into the
 * registry, and the trailer and delivery zone are set up from that copy. The HUD's inJobs flag
 * follows the marker, and the truck hooks read it on engine start and stop.
 */
#include "game/JobsManager.h"

#include <cmath>

#include <fmt/format.h>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Math.h"
#include "engine/Random.h"
#include "engine/persist/Preferences.h"
#include "engine/persist/SaveFile.h"
#include "engine/physics/Physics.h"
#include "game/Formats.h"
#include "game/GameVariables.h"
#include "game/PathDraw.h"
#include "game/TrailerManager.h"
#include "game/UIManager.h"
#include "menus/PlayerFiles.h"

namespace tg {

ENGINE_DEFINE_TYPE(JobsManager)
ENGINE_DEFINE_TYPE(TriggerJobs)

bool IsPlayerBody(const Collider& other) {
  // A collider on a part of the truck is judged by the body it is attached to; one without a body
  // is judged by its own object.
  const Rigidbody* body = other.attachedRigidbody();
  const GameObject& owner = body ? body->gameObject() : other.gameObject();
  return owner.name == "Player";
}

void UIJobProperty::Reflect(FieldVisitor& v) {
  v.Field("avatar", avatar);
  v.Field("jobDefinition", jobDefinition);
  v.Field("points", points);
  v.Field("weight", weight);
  v.Field("distance", distance);
  v.Field("price", price);
  v.Field("job", job);
}

void JobsManager::Describe(TypeBuilder<JobsManager>& t) { t.Method("createJob", &JobsManager::createJob); }

void JobsManager::Reflect(FieldVisitor& v) {
  v.Field("jobsTriggers", jobsTriggers);
  v.Field("uiJobList", uiJobList);
  v.Field("lastCreated", lastCreated);
  v.Field("trailerManager", trailerManager);
  v.Field("deconnectionTriggers", deconnectionTriggers);
  v.Field("deconnection", deconnection);
  v.Field("pathDraw", pathDraw);
}

void JobsManager::reshuffle(std::vector<int>& arr) {
  const int n = static_cast<int>(arr.size());
  for (int i = 0; i < n; ++i) {
    // Slot i swaps with one from i onwards, so slots already dealt stay put. This relies on Range
    // leaving out its upper bound, since n is past the end.
    int r = Random::Range(i, n);
    std::swap(arr[static_cast<std::size_t>(i)], arr[static_cast<std::size_t>(r)]);
  }
}

void JobsManager::GetJobs(int startPoint) {
  // Both tables are read before any row changes, so a missing table leaves the board as it was.
  const std::vector<float> distances =
      SaveFileReader::Open("Distances" + std::to_string(startPoint) + ".bytes?savelocation=resources")
          .ReadNextFloatArray();
  std::vector<int> destinations(10);
  // Ten destinations come from the indices 0 to 10, with the start yard's own left out: from yard
  // 3, index 2 is replaced by 10, so no job leads back to its start.
  for (int i = 0; i < 10; ++i) destinations[static_cast<std::size_t>(i)] = i == startPoint - 1 ? 10 : i;
  std::vector<int> types(9);
  for (int i = 0; i < 9; ++i) types[static_cast<std::size_t>(i)] = i;
  // The shuffles come before the per-row draws of weight, experience and price; reordering them
  // would change the board a given random sequence produces.
  reshuffle(destinations);
  reshuffle(types);
  SaveFileReader descriptions = SaveFileReader::Open("JobProperty.bytes?savelocation=resources");
  std::vector<std::string> cargo;
  // Strings are read in file order, so index t gives the cargo text for trailer type t.
  for (int i = 0; i < 9; ++i) cargo.push_back(descriptions.ReadNextString());

  for (std::size_t j = 0; j < uiJobList.size() && j < destinations.size(); ++j) {
    UIJobProperty& row = uiJobList[j];
    const int f = destinations[j];
    const int t = types[j];
    // The table is indexed by destination, up to 10; at() throws on a shorter table where [] would
    // read past its end.
    const float distance = distances.at(static_cast<std::size_t>(f));
    const int weight = Random::Range(15, 35);
    if (UISprite* icon = row.avatar.get()) icon->spriteName = "TrailerIcon" + std::to_string(t + 1);
    if (UILabel* l = row.jobDefinition.get()) l->text = cargo[static_cast<std::size_t>(t)];
    if (UILabel* l = row.points.get()) l->text = fmt::format("FT{} >> FT{}", startPoint, f + 1);
    if (UILabel* l = row.weight.get()) l->text = std::to_string(weight) + " t";
    if (UILabel* l = row.distance.get()) l->text = FormatGeneral(distance);
    // Single precision, in this order, as the rewards were always computed.
    const float x = Random::Range(1.0f, 1.33f) * (distance * static_cast<float>(weight) / 2200.0f);
    // A distance of 1100 with 20 t gives a base of 1100 * 20 / 2200 = 10, so the experience falls
    // between 10 and 13.
    const int experience = RoundToEven(x);
    // The same job gives 1100 * 20 / 500 * 10 = 440, so a price of 440 to about 585. The draw is a
    // new one, so price and experience vary independently.
    const float y = Random::Range(1.0f, 1.33f) * (distance * static_cast<float>(weight) / 500.0f) *
                    static_cast<float>(getPriceConstant());
    const int price = RoundToEven(y);
    if (UILabel* l = row.price.get()) l->text = std::to_string(price);
    row.job = JobProperty(startPoint, f + 1, distance, row.jobDefinition ? row.jobDefinition->text : cargo[static_cast<std::size_t>(t)],
                          weight, price, experience, t);
  }
  // Noted only once the rows are filled: if filling throws, the yard is not marked as done and the
  // next entry tries again.
  lastCreated = startPoint;
}

void JobsManager::createJob(GameObject* pressed) {
  if (!pressed) return;
  const std::string& name = pressed->name;
  // Only "BTake1" to "BTake5" pass, and "BTake3" selects row 2. Other names return before anything
  // has changed.
  if (name.size() != 6 || name.compare(0, 5, "BTake") != 0 || name[5] < '1' || name[5] > '5') return;
  const std::size_t row = static_cast<std::size_t>(name[5] - '1');
  if (row >= uiJobList.size()) return;

  UIManager* hud = GameVariables::uiManager.get();
  if (hud) {
    hud->ShowMessage(Preferences::GetInt(PlayerFiles::kDoneFirstMissionKey) == 1
                         ? "REVERSE UP TO THE NEARBY TRAILER\nMARKED WITH A GREEN ZONE"
                         : "REVERSE UP TO THE TRAILER\nBEHIND YOUR TRUCK");
    // Cleared here because the markers are destroyed below, so their OnTriggerExit cannot be
    // counted on to do it.
    hud->inJobs = false;
    hud->hasTakenJob = true;
  }
  Destroy(jobsTriggers.get());
  if (hud) hud->JobsComplete();
  // Copied into static state because the row belongs to this board, which is destroyed at the end.
  GameVariables::selectedJob = uiJobList[row].job;
  // lastCreated is the yard the rows were drawn for, so the trailer is requested for the job's
  // start.
  if (TrailerManager* spawner = trailerManager.get())
    spawner->Spawn(GameVariables::selectedJob.trailerType, lastCreated);

  // A finishPoint of 4 looks for the child "Deconnect4".
  const std::string anchorName = "Deconnect" + std::to_string(GameVariables::selectedJob.finishPoint);
  Transform* anchor = nullptr;
  if (Transform* anchors = deconnectionTriggers.get())
    for (Transform* child : anchors->children())
      if (child->gameObject().name == anchorName) anchor = child;
  if (Transform* zone = deconnection.get(); zone && anchor) {
    zone->SetParent(anchor, false);
    // With a zero local position and no local rotation, the zone takes the anchor's own place and
    // heading.
    zone->SetLocalPosition(Vec3::zero);
    zone->SetLocalRotation(Identity());
  } else {
    // Reached when either the zone or the anchor is missing; the job stays taken and the steps
    // below still run.
    Debug::LogError("JobsManager: no destination anchor \"" + anchorName + "\"");
  }
  if (PathDraw* line = pathDraw.get()) line->target = deconnection;
  // Comes last because the steps above still use the board's fields.
  Destroy(this);
}

void TriggerJobs::Reflect(FieldVisitor& v) { v.Field("point", point); }

void TriggerJobs::OnTriggerEnter(Collider& other) {
  if (!IsPlayerBody(other)) return;
  JobsManager* board = GameVariables::jobsManager.get();
  // Re-entering the same yard shows the rows already drawn, so driving out and back does not
  // reroll them. lastCreated starts at 0, so yards numbered from 1 are filled on the first visit.
  if (board && board->lastCreated != point) board->GetJobs(point);
  if (UIManager* hud = GameVariables::uiManager.get()) {
    hud->inJobs = true;
    hud->JobsShow(true);
  }
}

void TriggerJobs::OnTriggerExit(Collider& other) {
  if (!IsPlayerBody(other)) return;
  if (UIManager* hud = GameVariables::uiManager.get()) {
    hud->inJobs = false;
    hud->JobsShow(false);
  }
}

}  // namespace tg
