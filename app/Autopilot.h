#pragma once
// The autopilot plays the game from the main menu with what a player has: the menu, garage,
// dashboard and HUD buttons (tapped through the UI input, as fingers would), the throttle and the
// steering. From the menu it goes through the garage into the level, plays one whole delivery
// there (it reads the screen as a player does: the instructions, the job board, the route line,
// and plans its own way to the job marker and the trailer, then follows the route line to the
// zone), and goes back to the menu from the finish screen. With several deliveries it plays them
// in a row, and in the garage before each one buys the next truck or an upgrade when the cash
// allows. Around the screens it answers what a player is asked: the consent panel (declined
// unless told to accept), interstitials (closed as soon as they open) and, when told to, the
// finish screen's rewarded advert (watched to its end for the bonus); the transcript names every
// advert that opens.
#include <iosfwd>
#include <map>
#include <string>

#include "app/App.h"
#include "engine/GameObject.h"
#include "engine/Math.h"

namespace engine {
class VehicleController;
class GameObject;
}  // namespace engine

namespace app {

struct AutopilotResult {
  bool ok = false;
  std::string reason;       // why it gave up, when not ok
  double gameSeconds = 0;   // simulated time the deliveries took, each from the level's load
  long frames = 0;
  double wallSeconds = 0;
  int payout = 0;      // of the last delivery
  int savedCash = 0;   // after the last delivery
  int savedExperience = 0;
  int deliveries = 0;  // completed
  int purchases = 0;   // bought in the garage
  int advertsShown = 0;  // full-screen adverts and banners that opened
  int rewards = 0;       // finish-screen bonuses credited
  long contactSteps = 0;  // physics steps in which a delivered rig touched something solid
};

struct AutopilotOptions {
  /// The board row to take (0 to 4); below 0, the shortest delivery.
  int jobRow = -1;
  /// Gives up when a delivery has not finished within this much game time.
  double timeLimit = 900;
  /// Deliveries played in a row, each from the menu through the garage.
  int deliveries = 1;
  /// Accepts personalised adverts on the consent panel (otherwise declines, and is asked again
  /// at every start of the menu).
  bool acceptConsent = false;
  /// Watches the finish screen's rewarded advert whenever one is offered.
  bool watchAds = false;
};

class Autopilot {
 public:
  Autopilot(App& app, std::ostream& transcript, AutopilotOptions options = {});
  AutopilotResult Run();

 private:
  struct Failure {
    std::string reason;
  };

  // One frame, with the instruction watch and the panels a player would answer on the way.
  void Frame();
  /// Runs frames until `done` holds; fails after `limit` seconds of game time.
  template <class Pred> void WaitFor(Pred done, double limit, const std::string& what);
  void Tap(const std::string& name);
  bool Active(const std::string& name) const;
  /// The same, for an object looked at every frame: `held` keeps what the name found while it
  /// lives, so that a frame asks no lookup.
  bool Active(engine::Ref<engine::GameObject>& held, const std::string& name) const;
  engine::GameObject* Object(const std::string& name) const;
  engine::VehicleController& Truck() const;

  void WaitForEngineRunning();
  void StopEngine();
  void StartEngine();
  void SetGear(int direction);
  /// Drives along `points` (world positions) and stops with the origin at the last one; forward
  /// or in reverse. `stopWhen` ends the drive early (a button showed up).
  template <class Stop> void DriveAlong(std::vector<engine::Vector3> points, bool reverse, float cruiseKmh,
                                        double limit, const std::string& what, Stop stopWhen);
  void Brake();
  void FollowRoute();

  // The screens around a delivery.
  /// Waits until build scene `index` is the one running and its screens have started.
  void WaitForScene(int index, const std::string& what);
  void ShowMenu();
  /// The consent panel, when the menu shows it.
  void AnswerConsent();
  /// Names the adverts that opened since the last look; closes an interstitial on screen and
  /// watches a rewarded advert the autopilot asked for.
  void HandleAdverts();
  /// The finish screen's rewarded advert, when one is offered.
  void WatchForBonus(AutopilotResult& result);
  void MenuToGarage();
  /// The next truck if the cash buys it, else the cheapest upgrade of the truck shown.
  void Shop(AutopilotResult& result);
  void GarageToLevel();
  void Deliver(AutopilotResult& result);
  void FinishToMenu(AutopilotResult& result);

  App& app_;
  std::ostream& out_;
  AutopilotOptions options_;
  mutable std::map<std::string, engine::Ref<engine::GameObject>, std::less<>> known_;
  std::string lastMessage_;
  double gameStart_ = 0;
  std::size_t showsSeen_ = 0;
  long framesSinceShows_ = 0;
  bool rewardWanted_ = false;
  int advertsShown_ = 0;
};

}  // namespace app
