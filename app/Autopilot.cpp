/*
 * Plays the game from the main menu through whole deliveries the way a player would, tapping
 * buttons by name and holding throttle and steering on the truck, and writes a transcript as it
 * goes. `Run` repeats one cycle: menu, garage, at most one purchase, delivery, finish screen,
 * menu. The steps wait by running frames through `Autopilot::Frame`, which also deals with adverts
 * and reports new instructions. Steering turns a polyline (`Line`) into a lookahead point
 * (`Project`) and a corner speed (`CornerLimit`). A step that cannot go on throws `Failure`, which
 * `Run` turns into the result's reason; results are checked against the save file rather than the
 * labels on screen.
 */
#include "app/Autopilot.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>

#include <fmt/format.h>

#include "app/Inspector.h"
#include "content/Content.h"
#include "engine/Engine.h"
#include "engine/navigation/NavMesh.h"
#include "engine/persist/Preferences.h"
#include "engine/persist/SaveFile.h"
#include "engine/ui/UIInput.h"
#include "engine/ui/UILabel.h"
#include "engine/vehicle/VehicleController.h"
#include "game/DrivingControls.h"
#include "game/GameVariables.h"
#include "game/JobsManager.h"
#include "game/PathDraw.h"
#include "game/UIManager.h"
#include "menus/PlayerFiles.h"
#include "menus/GarageMenu.h"
#include "menus/MainMenu.h"
#include "sdk/ads/SimulatedNetwork.h"

namespace app {

using namespace engine;

namespace {

// km/h in one m/s: speeds written in km/h are divided by it, so 70 km/h becomes about 19.4 m/s.
constexpr double kKmh = 3.6;
constexpr float kComfortBrake = 2.0f;  // m/s² the autopilot plans its stops with

// Drops the height, so that distances, turns and headings are measured on the ground plane and a
// slope does not change them.
Vector3 Flat(Vector3 v) { return {v.x, 0, v.z}; }

/// A polyline with what the steering reads of it every frame worked out once: the ground-plane
/// length of each segment, the speed class of each corner and, as they are first asked for, the
/// lengths from a segment to the end. Each is the very expression it replaces, taken in the same
/// order, so a frame's answers are the same to the bit as when they were taken afresh per frame.
class Line {
 public:
  Line() = default;
  explicit Line(const std::vector<Vector3>& points) { Assign(points); }

  /// Takes `points`, with `tail` after them when given, unless they are these already, to the bit.
  void Assign(const std::vector<Vector3>& points, const Vector3* tail = nullptr) {
    // The sizes are compared first, so `memcmp` stays within both arrays, and a given `tail`
    // implies at least one kept point for `back()`. Returning here keeps the cached `rest_` sums
    // valid from frame to frame.
    if (points.size() + (tail ? 1 : 0) == points_.size() &&
        (points.empty() || std::memcmp(points.data(), points_.data(), points.size() * sizeof(Vector3)) == 0) &&
        (!tail || SameBits(*tail, points_.back())))
      return;
    points_.assign(points.begin(), points.end());
    if (tail) points_.push_back(*tail);
    const std::size_t n = points_.size();
    // One length per segment, one fewer than the points; the test for `n > 0` keeps the unsigned
    // `n - 1` from wrapping on an empty line.
    lengths_.assign(n > 0 ? n - 1 : 0, 0.f);
    for (std::size_t i = 0; i + 1 < n; ++i) lengths_[i] = glm::length(Flat(points_[i + 1] - points_[i]));
    // The two end points stay `kSkipped`, having a leg on one side only.
    corners_.assign(n, kSkipped);
    for (std::size_t i = 1; i + 1 < n; ++i) {
      Vector3 in = Flat(points_[i] - points_[i - 1]), out = Flat(points_[i + 1] - points_[i]);
      // The direction of a very short leg says little about the road, and normalising a
      // zero-length one would give NaN.
      if (glm::length(in) < 0.5f || glm::length(out) < 0.5f) continue;
      // Rounding can push the dot product of two unit vectors just past 1, where `acos` gives NaN;
      // hence the clamp.
      float turn = std::acos(std::clamp(glm::dot(glm::normalize(in), glm::normalize(out)), -1.f, 1.f)) * kRad2Deg;
      // The limits are exclusive: a 45 degree turn is `kMedium`, and one of exactly 60 degrees is
      // still `kMedium`, not `kSharp`.
      corners_[i] = turn > 60 ? kSharp : turn > 30 ? kMedium : turn > 12 ? kGentle : kStraight;
    }
    // Sums of lengths cannot be negative, so -1 marks an entry as not worked out. The reset is
    // needed on each new line, or `RestFrom` would answer with the old line's lengths.
    rest_.assign(n, -1.f);
  }

  const std::vector<Vector3>& points() const { return points_; }
  std::size_t size() const { return points_.size(); }
  const Vector3& operator[](std::size_t i) const { return points_[i]; }
  /// glm::length(Flat(points[i + 1] - points[i])).
  float length(std::size_t i) const { return lengths_[i]; }
  /// The segment lengths summed from `from` to the end, in that order.
  float RestFrom(std::size_t from) const {
    // Fills the cache entry on first use, even though the method is const. `from` must be a valid
    // point index, as nothing checks it; the last point gives 0.
    float& kept = rest_[from];
    if (kept < 0) {
      float rest = 0;
      for (std::size_t i = from; i + 1 < points_.size(); ++i) rest += lengths_[i];
      kept = rest;
    }
    return kept;
  }
  /// The speed a corner allows, m/s (`cruise` where it hardly turns); false where a leg next to it
  /// is too short to tell its turn.
  bool CornerSpeed(std::size_t i, float cruise, float& at) const {
    // `at` is left untouched when the answer is false, so a caller must test the result before
    // reading it.
    switch (corners_[i]) {
      case kSharp: at = 16 / 3.6f; return true;
      case kMedium: at = 26 / 3.6f; return true;
      case kGentle: at = 40 / 3.6f; return true;
      case kStraight: at = cruise; return true;
      default: return false;
    }
  }

 private:
  enum Corner : unsigned char { kSkipped, kSharp, kMedium, kGentle, kStraight };
  std::vector<Vector3> points_;
  std::vector<float> lengths_;
  std::vector<Corner> corners_;
  mutable std::vector<float> rest_;  // -1 until asked for
};

/// The point `ahead` metres further along the polyline from the point of it nearest to `p`, and
/// the remaining length from that nearest point to the end.
struct Track {
  Vector3 lookahead;
  float remaining = 0;
  std::size_t segment = 0;
};

// Finds the nearest point of the line on the ground plane, then walks `ahead` metres on from it.
// Example in (x, z): for the line (0,0), (0,10), (10,10), a truck at (1,4) and `ahead` 8, the
// nearest point lies 4 m along segment 0, `remaining` is 20 - 4 = 16, and the lookahead is 12 m
// from the start, at (2,10).
Track Project(const Line& line, Vector3 p, float ahead) {
  Track t;
  if (line.size() == 0) return t;
  if (line.size() == 1) {
    t.lookahead = line[0];
    t.remaining = glm::length(Flat(line[0] - p));
    return t;
  }
  // The strict comparison below keeps the earlier segment when two are equally near.
  float best = 1e30f;
  float along = 0;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    Vector3 a = Flat(line[i]), b = Flat(line[i + 1]);
    Vector3 ab = b - a;
    float len2 = glm::dot(ab, ab);
    // `u` is the place on the segment from 0 to 1; the clamp keeps it between the end points, and
    // a segment of two equal points uses its start instead of dividing by zero.
    float u = len2 > 0 ? std::clamp(glm::dot(Flat(p) - a, ab) / len2, 0.f, 1.f) : 0.f;
    float d = glm::length(Flat(p) - (a + u * ab));
    if (d < best) {
      best = d;
      t.segment = i;
      along = u * std::sqrt(len2);
    }
  }
  // Remaining length and the lookahead point.
  t.remaining = line.RestFrom(t.segment) - along;
  // Measured from the start of the nearest segment rather than from the nearest point, so the loop
  // can subtract whole segment lengths.
  float need = ahead + along;
  for (std::size_t i = t.segment; i + 1 < line.size(); ++i) {
    float len = line.length(i);
    if (need <= len) {
      t.lookahead = line[i] + (line[i + 1] - line[i]) * (len > 0 ? need / len : 0.f);
      return t;
    }
    need -= len;
  }
  // Past the end: extend the last segment so the truck keeps its line up to the final point.
  Vector3 last = line[line.size() - 1], before = line[line.size() - 2];
  // Two equal final points give no direction, so a fixed one stands in; normalising the zero
  // vector would give NaN.
  Vector3 dir = glm::length(Flat(last - before)) > 0 ? glm::normalize(Flat(last - before)) : Vec3::forward;
  t.lookahead = last + dir * need;
  return t;
}

/// The slowest speed the corners ahead allow at the truck's place, m/s.
float CornerLimit(const Line& line, std::size_t from, float distanceToNext, float cruise) {
  // For each corner, the speed from which braking at `kComfortBrake` still reaches the corner's
  // own speed in time: v² = at² + 2·a·d. A medium corner (26 km/h, 7.2 m/s) 30 m away allows
  // sqrt(52 + 120), about 13.1 m/s or 47 km/h. The lowest of these and `cruise` wins.
  float limit = cruise;
  float distance = distanceToNext;
  // Looking 150 m ahead is enough for the speeds used here: at that distance even a sharp corner
  // allows about 90 km/h, above the highest cruise of 70.
  for (std::size_t i = from + 1; i + 1 < line.size() && distance < 150; ++i) {
    float at;
    if (!line.CornerSpeed(i, cruise, at)) continue;
    limit = std::min(limit, std::sqrt(at * at + 2 * kComfortBrake * distance));
    distance += line.length(i);
  }
  return limit;
}

}  // namespace

Autopilot::Autopilot(App& app, std::ostream& transcript, AutopilotOptions options)
    : app_(app), out_(transcript), options_(options) {}

GameObject* Autopilot::Object(const std::string& name) const {
  // Names are looked up once and remembered while their object lives; the lookup walks every
  // object, and the autopilot asks for the same buttons every frame.
  auto it = known_.find(name);
  if (it != known_.end() && it->second) return it->second.get();
  Resolved r = ResolveName(app_.engine(), name);
  GameObject* found = r.ok() ? r.object : nullptr;
  // Only finds are remembered. A name that is not there yet is looked up again next time, so a
  // button created later is still found.
  if (found) known_[name] = found;
  return found;
}

bool Autopilot::Active(const std::string& name) const {
  GameObject* go = Object(name);
  return go && go->activeInHierarchy();
}

bool Autopilot::Active(Ref<GameObject>& held, const std::string& name) const {
  // Object(name) answers with the object it found while that lives, which is the one held.
  if (!held)
    if (GameObject* go = Object(name)) held = go;
  return held && held->activeInHierarchy();
}

// Throws instead of returning null, so callers can use the reference without a test.
VehicleController& Autopilot::Truck() const {
  VehicleController* truck = VehicleController::Player();
  if (!truck) throw Failure{"there is no player truck"};
  return *truck;
}

// One game frame, then the reactions to it. Adverts are handled before the test for the HUD,
// because they must be dealt with on screens that have none.
void Autopilot::Frame() {
  app_.Frame();
  HandleAdverts();
  tg::UIManager* hud = tg::GameVariables::uiManager.get();
  if (!hud) return;
  UILabel* label = hud->ingameMessageLabel.get();
  bool shown = hud->ingameMessageContainer && hud->ingameMessageContainer->activeInHierarchy();
  if (label && shown && label->text != lastMessage_) {
    lastMessage_ = label->text;
    // Line breaks are replaced in a copy. `lastMessage_` must keep the label's exact text, or the
    // comparison above would differ in each frame and print the same instruction again and again.
    std::string oneLine = lastMessage_;
    std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
    out_ << fmt::format("[{:7.2f} s] instruction: {}\n", app_.engine().time().time - gameStart_, oneLine);
  }
}

// Tests before running a frame, so a condition that already holds costs none. `limit` counts the
// app's stepped seconds, not wall-clock time: 5 s at a step of 1/60 is about 300 frames however
// fast they run. `done` may act as well as test, as in `Brake` and `SetGear`.
template <class Pred>
void Autopilot::WaitFor(Pred done, double limit, const std::string& what) {
  const double until = app_.elapsed() + limit;
  while (!done()) {
    if (app_.elapsed() > until) throw Failure{"stuck: " + what};
    Frame();
  }
}

// Refuses a button that is missing or hidden, so a wrong screen shows up as a failure at the tap
// itself. A frame is run after the tap, so the caller goes on with the state that follows it.
void Autopilot::Tap(const std::string& name) {
  GameObject* go = Object(name);
  if (!go || !go->activeInHierarchy()) throw Failure{"the button " + name + " is not on screen"};
  UIInput::Of(app_.engine())->Tap(*go, 1);
  Frame();
}

// Holds full brake again before each test until the speed is under 0.05 m/s, then sets the input
// to neutral so that the brake does not stay on.
void Autopilot::Brake() {
  VehicleController& truck = Truck();
  WaitFor(
      [&] {
        truck.HoldInput(-1, 0);
        return std::abs(truck.forwardSpeed()) < 0.05f;
      },
      20, "braking to a standstill");
  truck.HoldInput(0, 0);
}

void Autopilot::WaitForEngineRunning() {
  VehicleController& truck = Truck();
  WaitFor([&] { return truck.engineRunning && !truck.engineStarting; }, 10, "waiting for the engine to run");
}

// `DashStart` is also the button that starts the engine, so a start still in progress is waited
// out before the tap that is meant to switch it off.
void Autopilot::StopEngine() {
  VehicleController& truck = Truck();
  WaitForEngineRunning();
  Tap("DashStart");
  WaitFor([&] { return !truck.engineRunning; }, 5, "switching the engine off");
  out_ << "engine off\n";
}

// Taps only when the engine is off once any start sequence has ended; the same button on a running
// engine would stop it.
void Autopilot::StartEngine() {
  VehicleController& truck = Truck();
  WaitFor([&] { return !truck.engineStarting; }, 5, "waiting for the engine sequence to end");
  if (!truck.engineRunning) Tap("DashStart");
  WaitForEngineRunning();
  out_ << "engine running\n";
}

// 1 is reverse and 0 is forward. Does nothing, and writes nothing, when the gear is already right.
void Autopilot::SetGear(int direction) {
  VehicleController& truck = Truck();
  if (truck.direction == direction) return;
  // The lever has a cooldown; keep trying until it moves.
  WaitFor(
      [&] {
        // Tested before tapping, since the gear may have changed in the frame just run and another
        // tap on the same lever could undo it. It is tested again at the end because `Tap` runs a
        // frame itself.
        if (truck.direction == direction) return true;
        auto* lever = Object("DashGear");
        auto* button = lever ? lever->GetComponent<tg::DashboardButton>() : nullptr;
        if (button && button->gearChangeCooldown <= 0 && button->gearDirection != direction) Tap("DashGear");
        return truck.direction == direction;
      },
      5, "moving the gear lever");
  out_ << (direction == 1 ? "gear: reverse\n" : "gear: forward\n");
}

// Drives along fixed points until `stopWhen` holds or the truck has all but stopped at the end,
// and throws `Failure` after `limit` seconds. It returns with the last input still held, so
// callers go on with `Brake` or with another drive. `stopWhen` is asked first, before any input is
// given.
template <class Stop>
void Autopilot::DriveAlong(std::vector<Vector3> points, bool reverse, float cruiseKmh, double limit,
                           const std::string& what, Stop stopWhen) {
  VehicleController& truck = Truck();
  const Line route(points);
  const float cruise = cruiseKmh / static_cast<float>(kKmh);
  const double until = app_.elapsed() + limit;
  for (;;) {
    if (stopWhen()) return;
    if (app_.elapsed() > until) throw Failure{"stuck: " + what};
    Transform& t = truck.transform();
    Vector3 p = t.position();
    float speed = std::abs(truck.forwardSpeed());
    // The lookahead grows with speed, about 11 m at 25 km/h: a near point gives accuracy when
    // slow, a far one keeps the steering from swinging when fast.
    float ahead = std::clamp(0.9f * speed + 5.0f, 5.0f, 22.0f);
    Track track = Project(route, p, ahead);
    if (track.remaining < 0.6f && speed < 0.3f) return;

    // Pure pursuit towards the lookahead point, measured from the back when reversing.
    Vector3 local = glm::inverse(t.rotation()) * (track.lookahead - p);
    // When reversing, distance behind the truck counts as forward. The sideways sign stays as it
    // is, because wheels turned right carry the back of the truck to the right as well.
    float forward = reverse ? -local.z : local.z;
    // The floor of 0.1 keeps the angle under 90 degrees for a point beside or behind the truck,
    // which then gets a hard turn towards its side.
    float alpha = std::atan2(local.x, std::max(forward, 0.1f));
    // Curvature of the circle through the truck and the lookahead point. For a point 2 m to the
    // side and 10 m ahead it is about 0.038, a radius of 26 m; the wheel angle is then the one
    // whose tangent is `wheelBase` / 26.
    float curvature = 2 * std::sin(alpha) / std::max(glm::length(Vector3(local.x, 0, forward)), 1.0f);
    float steerDeg = std::atan(curvature * truck.wheelBase) * kRad2Deg;
    float steer = std::clamp(steerDeg / truck.maxSteerAngle, -1.f, 1.f);

    // The speed from which a gentle stop ends 0.3 m before the last point: with 10.3 m left,
    // sqrt(2 · 2 · 10) is about 6.3 m/s. The inner `max` keeps the root from going negative within
    // those last 0.3 m.
    float target = std::min(cruise, std::sqrt(2 * kComfortBrake * std::max(track.remaining - 0.3f, 0.f)));
    // The index is capped for a line of a single point, which has no next one.
    target = std::min(target, CornerLimit(route, track.segment, glm::length(Flat(route[std::min(track.segment + 1, route.size() - 1)] - p)), cruise));
    float u = reverse ? -truck.forwardSpeed() : truck.forwardSpeed();
    // Proportional control: being 1.25 m/s or more below the target gives full throttle, and as
    // much above it full brake.
    float throttle = std::clamp(0.8f * (target - u), -1.f, 1.f);
    // Near the end the proportional term grows weak as the speed falls, so full brake is held to
    // get under the 0.3 m/s that ends the loop.
    if (track.remaining < 0.6f) throttle = -1;
    truck.HoldInput(throttle, steer);
    Frame();
  }
}

// Drives the coupled truck along the level's route line until `BDeconnect` shows, returning while
// still rolling; the caller brakes and taps it. The line is read afresh each frame, so a change to
// it is followed at once.
void Autopilot::FollowRoute() {
  VehicleController& truck = Truck();
  tg::PathDraw* line = app_.engine().FindObjectOfType<tg::PathDraw>(true);
  if (!line) throw Failure{"the level has no route line"};
  WaitFor([&] { return !line->path.corners.empty(); }, 5, "waiting for the route line");
  out_ << fmt::format("route: {} corners to the delivery zone\n", line->path.corners.size());
  const double until = app_.elapsed() + options_.timeLimit;
  // Kept as strings so that the checks made each frame do not build a new one from a literal.
  static const std::string kParkInfoClose = "BParkInfoClose", kDeconnect = "BDeconnect";
  // The two buttons watched every frame, held here so that a frame asks no name lookup while
  // they live.
  Ref<GameObject> parkInfoClose, deconnect;
  Line route;  // taken again only when the line or its end changes
  // The point past the zone, kept while the zone's world values stay the ones it was taken from.
  Ref<Transform> pastOf;
  std::uint32_t pastVersion = 0;
  Vector3 past{0, 0, 0};
  for (;;) {
    if (app_.elapsed() > until) throw Failure{"stuck: following the route line"};
    // The truck gets neutral input before the panel is closed, and `continue` looks at the buttons
    // again before driving on.
    if (Active(parkInfoClose, kParkInfoClose)) {
      truck.HoldInput(0, 0);
      Tap(kParkInfoClose);
      out_ << "parking explanation read\n";
      continue;
    }
    if (Active(deconnect, kDeconnect)) return;
    // The drawn line, ending at the zone itself, is what the player follows.
    if (Transform* zone = line->target.get()) {
      // Close to the end the line runs on to a point past the zone, so the truck drives its
      // trailer straight in rather than stopping short of it.
      if (pastOf.get() != zone || zone->worldVersion() != pastVersion) {
        // Taken again only when the zone changes or moves; otherwise the same bits go to `Assign`,
        // which can then keep its worked-out line.
        Vector3 end = zone->position();
        past = end + zone->forward() * 30.0f;
        pastOf = zone;
        pastVersion = zone->worldVersion();
      }
      route.Assign(line->path.corners, &past);
    } else {
      route.Assign(line->path.corners);
    }
    Transform& t = truck.transform();
    Vector3 p = t.position();
    float speed = std::abs(truck.forwardSpeed());
    // The same pursuit as in `DriveAlong`, looking slightly further ahead: about 23.5 m at 70
    // km/h, just under the cap of 24.
    Track track = Project(route, p, std::clamp(0.9f * speed + 6.0f, 6.0f, 24.0f));
    Vector3 local = glm::inverse(t.rotation()) * (track.lookahead - p);
    float alpha = std::atan2(local.x, std::max(local.z, 0.1f));
    float curvature = 2 * std::sin(alpha) / std::max(glm::length(Vector3(local.x, 0, local.z)), 1.0f);
    float steer = std::clamp(std::atan(curvature * truck.wheelBase) * kRad2Deg / truck.maxSteerAngle, -1.f, 1.f);
    float cruise = 70 / static_cast<float>(kKmh);
    // Without a zone the huge distance leaves the arrival limit below without effect. With one, 70
    // m away allows about 51 km/h, and from about 23 m on the limit stays at 12 km/h. It never
    // reaches zero, so the truck keeps rolling until the uncouple button appears.
    float toZone = line->target ? glm::length(Flat(line->target->position() - p)) : 1e9f;
    float target = CornerLimit(route, track.segment,
                               glm::length(Flat(route[std::min(track.segment + 1, route.size() - 1)] - p)), cruise);
    // Arrive at walking pace.
    target = std::min(target, std::max(12 / static_cast<float>(kKmh), std::sqrt(2 * kComfortBrake * std::max(toZone - 20, 0.f))));
    float throttle = std::clamp(0.8f * (target - truck.forwardSpeed()), -1.f, 1.f);
    truck.HoldInput(throttle, steer);
    Frame();
  }
}

void Autopilot::WaitForScene(int index, const std::string& what) {
  // Both tests matter: just after a tap the load may not have been asked for yet, so "not loading"
  // alone could be true of the old scene.
  WaitFor([&] { return !app_.engine().scenes().loading() && app_.engine().scenes().activeScene().buildIndex == index; },
          10, what);
  Frame();  // the scene's first frame: its screens have started
}

// Counts and reports the adverts that opened since the last look, then watches or closes the one
// on screen, if there is one. Called from each `Autopilot::Frame`, so the waits elsewhere need not
// think of adverts.
void Autopilot::HandleAdverts() {
  using sdk::ads::SimulatedNetwork;
  const std::optional<sdk::ads::AdFormat> onScreen = SimulatedNetwork::OnScreen();
  // The network's records are read when a full-screen advert is up and now and then for banners.
  if (onScreen || ++framesSinceShows_ >= 30) {
    framesSinceShows_ = 0;
    const std::vector<sdk::ads::ShowRecord> shows = SimulatedNetwork::Shows();
    // `showsSeen_` persists between calls, so each record is looked at once.
    for (; showsSeen_ < shows.size(); ++showsSeen_)
      if (shows[showsSeen_].what == "opened") {
        ++advertsShown_;
        out_ << fmt::format("advert shown: {}\n", sdk::ads::FormatName(shows[showsSeen_].format));
      }
  }
  if (!onScreen) return;
  // Only an advert asked for by `WatchForBonus` is watched to its reward. The wish is cleared
  // first, so one tap on Watch leads to one attempt; other full-screen adverts are closed.
  if (*onScreen == sdk::ads::AdFormat::Rewarded && rewardWanted_) {
    rewardWanted_ = false;
    if (SimulatedNetwork::Watch()) out_ << "advert watched: rewarded\n";
  } else if (SimulatedNetwork::Close()) {
    out_ << fmt::format("advert closed: {}\n", sdk::ads::FormatName(*onScreen));
  }
}

// Does nothing when the consent panel is not showing, as on later visits to the menu within a run.
void Autopilot::AnswerConsent() {
  if (!Active("MenuUI/PrivacyPanel")) return;
  if (options_.acceptConsent) {
    Tap("BPreferencesManage");
    tg::MainMenu* menu = app_.engine().FindObjectOfType<tg::MainMenu>();
    // Tapped only while off, since a tap on a toggle that is already on would withdraw the
    // consent.
    if (menu && menu->privacy_toggle && !menu->privacy_toggle->value) Tap("PrivacyToggle");
    out_ << "consent: personalised adverts accepted\n";
  } else {
    out_ << "consent: personalised adverts declined\n";
  }
  Tap("BPrivacyContinue");
}

// Takes the finish screen's rewarded offer, if wanted and present, and checks that it pays exactly
// 1000 cash once. The button found here is remembered by name, so the last check looks at the same
// one.
void Autopilot::WatchForBonus(AutopilotResult& result) {
  const char* button = Active("UIRoot/Finish/TotalRow/WatchTotal") ? "UIRoot/Finish/TotalRow/WatchTotal"
                       : Active("UIRoot/Finish/LastRow/Watch")     ? "UIRoot/Finish/LastRow/Watch"
                                                                   : nullptr;
  if (!options_.watchAds || !button) return;
  const int before = SaveFileReader::Open("PlayerData.bytes").ReadInt("Cash");
  out_ << "tap Watch\n";
  // Set before the tap, because `Tap` already runs a frame and `HandleAdverts` would close a
  // rewarded advert it was not told to watch.
  rewardWanted_ = true;
  Tap(button);
  // The save file is opened again for each test, so the wait ends when the bonus has been saved,
  // not merely shown.
  WaitFor([&] { return SaveFileReader::Open("PlayerData.bytes").ReadInt("Cash") != before; }, 15,
          "waiting for the rewarded advert's bonus");
  rewardWanted_ = false;
  const int after = SaveFileReader::Open("PlayerData.bytes").ReadInt("Cash");
  if (after != before + 1000) throw Failure{fmt::format("the bonus saved {} cash, not 1000", after - before)};
  if (Active(button)) throw Failure{"the rewarded advert's button is still offered after its bonus"};
  out_ << fmt::format("bonus: 1000 cash (saved cash {})\n", after);
  result.savedCash = after;
  ++result.rewards;
}

void Autopilot::ShowMenu() {
  tg::MainMenu* menu = app_.engine().FindObjectOfType<tg::MainMenu>();
  if (!menu) throw Failure{"the main menu is not on screen"};
  auto text = [](const Ref<UILabel>& l) { return l ? l->text : std::string("?"); };
  out_ << fmt::format("screen: main menu (cash {}, experience {})\n", text(menu->_txtPlayerCash),
                      text(menu->_txtExperience));
  AnswerConsent();
}

void Autopilot::MenuToGarage() {
  out_ << "tap BPlay\n";
  Tap("BPlay");
  WaitForScene(content::kGarageScene, "waiting for the garage");
  tg::GarageMenu* garage = app_.engine().FindObjectOfType<tg::GarageMenu>();
  if (!garage) throw Failure{"the garage is not on screen"};
  out_ << fmt::format("screen: garage (truck {} of {}, cash {})\n", garage->_indexTruck + 1, garage->_trucks.size(),
                      garage->_txtPlayerCash ? garage->_txtPlayerCash->text : std::string("?"));
}

// Buys at most one thing per visit: the next truck if it can be had for cash, otherwise the
// cheapest upgrade that can be afforded. Buying nothing is not a failure.
void Autopilot::Shop(AutopilotResult& result) {
  tg::GarageMenu* garage = app_.engine().FindObjectOfType<tg::GarageMenu>();
  if (!garage) throw Failure{"the garage is not on screen"};
  // The cash before buying, copied so that `confirm` can check the saved amount: with 5000 cash
  // and a price of 1200 the file must say 3800.
  const int cash = garage->_playerCash;
  auto confirm = [&](const std::string& what, int price) {
    Tap("BYesIsEnable");
    const int saved = SaveFileReader::Open("PlayerData.bytes").ReadInt("Cash");
    if (saved != cash - price) throw Failure{fmt::format("bought {} for {} but the saved cash is {}", what, price, saved)};
    out_ << fmt::format("bought: {} for {} cash ({} left)\n", what, price, saved);
    ++result.purchases;
  };
  // The next truck: the first one not owned yet, in the garage's order.
  for (std::size_t i = 0; i < garage->_trucks.size(); ++i) {
    const int number = garage->_trucks[i] ? garage->_trucks[i]->_truckIndex : static_cast<int>(i);
    SaveFileReader file = SaveFileReader::Open(tg::PlayerFiles::VehicleFile(number));
    if (file.ReadBool("Unlocked")) continue;
    const int price = file.ReadInt("Price");
    // Stops the search instead of skipping: when the first truck not owned cannot be bought, later
    // ones are not considered and the upgrades get their turn.
    if (!file.ReadBool("InGameMoney") || cash < price) break;
    while (garage->_indexTruck < static_cast<int>(i)) Tap("ArrowRight");
    while (garage->_indexTruck > static_cast<int>(i)) Tap("ArrowLeft");
    Tap("BBuyTruckGameMoney");
    confirm(fmt::format("truck {}", i + 1), price);
    return;
  }
  // Otherwise the cheapest upgrade of the truck driven.
  static constexpr const char* kButtons[] = {"BSpeed", "BPower", "BBraking"};
  static constexpr const char* kWords[] = {"speed", "power", "braking"};
  const tg::VehicleProperty& t = garage->_truck;
  // Copies, so the transcript can still name the level just bought after the purchase has changed
  // the truck: a count of 2 is reported as upgrade 3.
  const int counts[] = {t._speedUpgrade, t._powerUpgrade, t._brakeUpgrade};
  const int caps[] = {t._maxSpeed, t._maxPower, t._maxBrake};
  int best = -1, bestPrice = 0;
  for (int r = 0; r < 3; ++r) {
    if (counts[r] >= caps[r]) continue;
    const int price = tg::GarageMenu::UpgradePrice(counts[r], t._upgradeConstant);
    // On equal prices the earlier one in the order speed, power, braking is kept.
    if (best < 0 || price < bestPrice) best = r, bestPrice = price;
  }
  if (best < 0 || cash < bestPrice) return;
  Tap(kButtons[best]);
  confirm(fmt::format("{} upgrade {} of truck {}", kWords[best], counts[best] + 1, garage->_indexTruck + 1), bestPrice);
}

void Autopilot::GarageToLevel() {
  out_ << "tap BPlay\n";
  Tap("BPlay");
  // The level's load is asked for in the next frame; its times count from there.
  gameStart_ = app_.engine().time().time;
  // Cleared before the level's frames run, so that its first instruction counts as new even if it
  // repeats the previous level's last one. `Deliver` waits for this to become non-empty.
  lastMessage_.clear();
  WaitForScene(content::kLevelScene, "waiting for the level");
  out_ << "screen: level\n";
}

// Ends a delivery. The contact count and the bonus are taken first, while the level and its finish
// screen are still there; the tap that follows leaves both.
void Autopilot::FinishToMenu(AutopilotResult& result) {
  if (VehicleController* truck = VehicleController::Player()) result.contactSteps += truck->contactSteps();
  WatchForBonus(result);
  out_ << "tap BFinishMainMenu\n";
  Tap("BFinishMainMenu");
  WaitForScene(content::kMainMenuScene, "waiting for the main menu");
  ShowMenu();
}

// One whole delivery: to the job marker, a job from the board, coupling, the route, uncoupling and
// payout. It expects the garage on screen and ends on the finish screen. The order is the game's
// own: the board is waited for only once the truck stands in the marker with its engine off.
void Autopilot::Deliver(AutopilotResult& result) {
  // Read after `Shop` has run, so that money spent there does not upset the comparison with the
  // payout at the end.
  const float startCash = static_cast<float>(SaveFileReader::Open("PlayerData.bytes").ReadInt("Cash"));
  const int startExperience = SaveFileReader::Open("PlayerData.bytes").ReadInt("Experience");
  GarageToLevel();
  VehicleController& truck = Truck();
  const float startFuel = truck.fuel;
  WaitFor([&] { return !lastMessage_.empty(); }, 5, "waiting for the first instruction");

  // The nearest job marker.
  GameObject* marker = nullptr;
  float nearest = 1e30f;
  for (tg::TriggerJobs* jobs : app_.engine().FindObjectsOfType<tg::TriggerJobs>()) {
    float d = glm::length(Flat(jobs->transform().position() - truck.transform().position()));
    if (d < nearest) {
      nearest = d;
      marker = &jobs->gameObject();
    }
  }
  if (!marker) throw Failure{"there is no job marker"};
  out_ << fmt::format("driving to {} ({:.0f} m away)\n", marker->name, nearest);
  WaitForEngineRunning();
  NavMeshPath path;
  Vector3 goal = marker->transform().position();
  // After a delivery the truck stands in that yard facing into it, with the marker behind it:
  // it turns round first, in a half circle to its right.
  if (glm::dot(Flat(goal - truck.transform().position()), Flat(truck.transform().forward())) < 0) {
    Transform& t = truck.transform();
    const Vector3 d = glm::normalize(Flat(t.forward())), r = glm::normalize(Flat(t.right()));
    constexpr float kRadius = 9.0f, kRunIn = 6.0f;
    const Vector3 centre = t.position() + d * kRunIn + r * kRadius;
    std::vector<Vector3> loop{t.position() + d * kRunIn};
    for (int k = 1; k <= 6; ++k) {
      const float a = static_cast<float>(k) * glm::pi<float>() / 6.0f;
      // Steps of 30 degrees round a centre 9 m to the right. In metres (right, forward) from the
      // truck, the loop starts at (0,6), passes (9,15) at k = 3 and ends at (18,6); the point
      // added after it, (18,0), straightens the truck facing back.
      loop.push_back(centre - r * (kRadius * std::cos(a)) + d * (kRadius * std::sin(a)));
    }
    loop.push_back(t.position() + r * (2 * kRadius));
    DriveAlong(loop, false, 12, 120, "turning round in the yard", [] { return false; });
    out_ << "turned round\n";
  }
  // The straight line to the marker is used when the navigation mesh gives no path of at least two
  // corners.
  std::vector<Vector3> points{truck.transform().position(), goal};
  if (NavMesh::CalculatePath(truck.transform().position(), goal, kAllAreas, path) && path.corners.size() >= 2)
    points = path.corners;
  tg::UIManager* hud = tg::GameVariables::uiManager.get();
  DriveAlong(points, false, 25, 300, "driving into the job marker", [] { return false; });
  Brake();
  // Reaching the end of the path does not prove the stop was inside the marker, so the game's own
  // flag is asked before the engine is switched off.
  if (!hud || !hud->inJobs) throw Failure{"stopped outside the job marker"};
  StopEngine();
  WaitFor([&] { return Active("UIRoot/Jobs"); }, 5, "waiting for the job board");

  // The board: take the shortest delivery.
  tg::JobsManager* board = tg::GameVariables::jobsManager.get();
  if (!board) throw Failure{"there is no job board"};
  std::size_t pick = 0;
  out_ << "jobs offered:\n";
  for (std::size_t i = 0; i < board->uiJobList.size(); ++i) {
    const tg::JobProperty& job = board->uiJobList[i].job;
    out_ << fmt::format("  {}. FT{} >> FT{}  {:<28} {:2} t  distance {:>6}  price {:>5}  experience {}\n", i + 1,
                        job.startPoint, job.finishPoint, job.jobDefinition, job.jobWeight, job.distance,
                        job.JobPrice, job.experience);
    if (job.distance < board->uiJobList[pick].job.distance) pick = i;
  }
  // A valid `jobRow`, counted from 0, overrides the shortest job; a negative one or one past the
  // end leaves that choice alone.
  if (options_.jobRow >= 0 && static_cast<std::size_t>(options_.jobRow) < board->uiJobList.size())
    pick = static_cast<std::size_t>(options_.jobRow);
  // A copy, because its experience is checked at the end of the delivery, whatever has become of
  // the board's rows by then.
  const tg::JobProperty taken = board->uiJobList[pick].job;
  Tap("BTake" + std::to_string(pick + 1));
  out_ << fmt::format("job taken: {} to FT{}\n", pick + 1, taken.finishPoint);

  // Back up to the trailer.
  StartEngine();
  GameObject* trailer = Object("Trailer");
  if (!trailer) throw Failure{"no trailer was spawned"};
  SetGear(1);
  Vector3 hitch = trailer->transform().position();
  Vector3 lineUp = hitch + trailer->transform().forward() * 12.0f;
  // A truck that did not come to rest on the trailer's axis (it started in a yard other than
  // the first, facing into it) first drives out along that axis, so that it backs up straight.
  {
    Transform& t = truck.transform();
    Vector3 axis = Flat(trailer->transform().forward());
    Vector3 offset = Flat(t.position() - hitch);
    // The 2D cross product with the axis gives the sideways distance from it: for an axis along z,
    // a truck 3 m to the side and 15 m ahead has a `lateral` of 3 and must line up first.
    float lateral = std::abs(offset.x * axis.z - offset.z * axis.x);
    float heading = std::acos(std::clamp(glm::dot(Flat(t.forward()), axis), -1.f, 1.f)) * kRad2Deg;
    if (lateral > 1.0f || heading > 8.0f) {
      SetGear(0);
      // The two points lie on the axis 20 m and 34 m in front of the trailer, so the 14 m between
      // them straighten the truck out before it backs up.
      DriveAlong({hitch + axis * 20.0f, hitch + axis * 34.0f}, false, 10, 120, "lining up with the trailer",
                 [] { return false; });
      Brake();
      out_ << "lined up with the trailer\n";
      SetGear(1);
    }
  }
  static const std::string kConnect = "BConnect";
  Ref<GameObject> connect;  // watched every frame of the way
  DriveAlong({lineUp, hitch}, true, 6, 120, "reversing to the trailer", [&] { return Active(connect, kConnect); });
  Brake();
  // The drive can also end by coming to rest at the hitch point without the button, so it is asked
  // for again here.
  if (!Active("BConnect")) throw Failure{"the couple button did not show"};
  Tap("BConnect");
  out_ << "trailer coupled\n";

  SetGear(0);
  FollowRoute();
  Brake();
  Tap("BDeconnect");
  out_ << "trailer uncoupled\n";
  WaitFor([&] { return Active("UIRoot/Finish/LastRow/Watch") || Active("UIRoot/Finish/Buttons"); }, 10,
          "waiting for the finish screen");
  // Let the reveal play out (it runs in real time).
  WaitFor([&] { return Active("UIRoot/Finish/Buttons") && app_.engine().time().timeScale == 0; }, 10,
          "waiting for the payout");
  // About three seconds of frames, counted in steps because game time stands still. They run on
  // the app directly, so adverts are not handled and instructions not reported during them.
  app_.RunFrames(static_cast<long>(3.0 / app_.step()));

  tg::UIManager* finish = tg::GameVariables::uiManager.get();
  auto text = [](const Ref<UILabel>& l) { return l ? l->text : std::string("?"); };
  out_ << "finish screen:\n";
  out_ << fmt::format("  experience {}\n  job price {}  result {}\n  cargo {}  {}\n  doubling {}\n  total {}\n",
                      text(finish->_txtExperience), text(finish->_txtJobPrice), text(finish->_txtJobPriceResult),
                      text(finish->_txtCargo), text(finish->_txtCargoResult), text(finish->_txtDoubleCash),
                      text(finish->_txtTotalCash));
  SaveFileReader player = SaveFileReader::Open("PlayerData.bytes");
  result.savedCash = player.ReadInt("Cash");
  result.savedExperience = player.ReadInt("Experience");
  result.payout = finish->_totalCash;
  // The fuel level is a fraction of the tank: going from 0.90 to 0.85 is printed as 10.0 Lt and 5
  // %.
  const float fuelNow = Preferences::GetFloat("Fuel");
  out_ << fmt::format("fuel used: {:.1f} Lt ({:.0f} % of the tank)\n", (startFuel - fuelNow) * 200,
                      (startFuel - fuelNow) * 100);
  out_ << fmt::format("payout: {} cash, {} experience\n", result.payout, taken.experience);
  out_ << fmt::format("saved: cash {} (was {:.0f}), experience {} (was {})\n", result.savedCash, startCash,
                      result.savedExperience, startExperience);
  // Both saved values must match exactly. This comes before `FinishToMenu`, whose advert bonus
  // would otherwise be mixed into the cash.
  if (result.savedCash != static_cast<int>(startCash) + result.payout ||
      result.savedExperience != startExperience + taken.experience)
    throw Failure{"the saved cash or experience does not match the payout"};
  result.gameSeconds += app_.engine().time().time - gameStart_;
}

// Plays the deliveries asked for, at least one even if the option is 0 or less. `ok` is set only
// after all of them; a failure keeps the counts and the savings gathered up to then and gives its
// reason.
AutopilotResult Autopilot::Run() {
  AutopilotResult result;
  const auto wallStart = std::chrono::steady_clock::now();
  const long frameStart = app_.engine().time().frameCount;
  try {
    ShowMenu();
    for (int d = 1; d <= std::max(options_.deliveries, 1); ++d) {
      if (options_.deliveries > 1) out_ << fmt::format("delivery {} of {}\n", d, options_.deliveries);
      MenuToGarage();
      Shop(result);
      Deliver(result);
      FinishToMenu(result);
      ++result.deliveries;
    }
    result.ok = true;
  } catch (const Failure& f) {
    result.reason = f.reason;
  } catch (const SaveFileError& e) {
    result.reason = e.what();
  }
  // Done after success and failure alike, so that an input held when a step gave up does not go on
  // driving the truck. In the menus there may be no truck to release.
  if (VehicleController* truck = VehicleController::Player()) truck->ReleaseHeldInput();
  result.frames = app_.engine().time().frameCount - frameStart;
  result.advertsShown = advertsShown_;
  result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  return result;
}

}  // namespace app
