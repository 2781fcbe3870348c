// The delivery zone's and the coupling area's triggers with colliders the driver cannot bring:
// a third parking point, colliders of other names, and the parking explanation shown once.
#include <gtest/gtest.h>

#include <string>

#include "engine/Time.h"
#include "engine/physics/Physics.h"
#include "game/CControls.h"
#include "game/GameVariables.h"
#include "game/UIManager.h"
#include "support/LevelFixture.h"

namespace tg {
namespace {

class CouplingTriggersTest : public testing_support::LevelFixture {
 protected:
  void SetUp() override {
    LaunchLevel(1, 1.5);
    hud = GameVariables::uiManager.get();
    ASSERT_NE(hud, nullptr);
  }
  /// A collider that is never in the physics world: only its name matters to the triggers.
  Collider& Named(const std::string& name) {
    GameObject* go = eng().CreateGameObject(name);
    go->SetActive(false);
    return *go->AddComponent<SphereCollider>();
  }
  bool Shown(const Ref<UITweener>& panel) {
    Frames(30);
    return panel->gameObject().activeSelf();
  }
  UIManager* hud = nullptr;
};

TEST_F(CouplingTriggersTest, TheUncoupleButtonFollowsTheCountOfParkingPoints) {
  auto* zone = On<TriggerDeconnect>("UncoupleTrigger");
  ASSERT_NE(zone, nullptr);
  Collider& a = Named("DeconnectionPoint");
  Collider& b = Named("DeconnectionPoint");
  Collider& c = Named("DeconnectionPoint");
  Collider& other = Named("Connection");

  zone->OnTriggerEnter(other);
  zone->OnTriggerEnter(a);
  EXPECT_EQ(zone->deconnection, 1);
  EXPECT_FALSE(Shown(hud->_tweenDeconnect));
  zone->OnTriggerEnter(b);
  EXPECT_EQ(zone->deconnection, 2);
  EXPECT_TRUE(Shown(hud->_tweenDeconnect));
  // A third one neither shows it again nor hides it when it leaves; falling from 2 to 1 does.
  zone->OnTriggerEnter(c);
  EXPECT_EQ(zone->deconnection, 3);
  zone->OnTriggerExit(c);
  EXPECT_TRUE(Shown(hud->_tweenDeconnect));
  zone->OnTriggerExit(other);
  EXPECT_EQ(zone->deconnection, 2);
  zone->OnTriggerExit(b);
  EXPECT_EQ(zone->deconnection, 1);
  EXPECT_FALSE(Shown(hud->_tweenDeconnect));
  zone->OnTriggerEnter(b);
  EXPECT_TRUE(Shown(hud->_tweenDeconnect));
}

TEST_F(CouplingTriggersTest, TheCoupleButtonAnswersOnlyToTheTrailersCouplingPoint) {
  auto* area = GameVariables::carController->gameObject().GetComponentInChildren<TriggerConnect>(true);
  ASSERT_NE(area, nullptr);
  area->OnTriggerEnter(Named("DeconnectionPoint"));
  EXPECT_FALSE(Shown(hud->_tweenConnect));
  Collider& point = Named("Connection");
  area->OnTriggerEnter(point);
  EXPECT_TRUE(Shown(hud->_tweenConnect));
  area->OnTriggerExit(point);
  EXPECT_FALSE(Shown(hud->_tweenConnect));
}

TEST_F(CouplingTriggersTest, TheParkingExplanationComesOnceAndStopsTheGameUntilClosed) {
  auto* info = On<TriggerDeconnectInfo>("ParkingInfoTrigger");
  ASSERT_NE(info, nullptr);
  info->OnTriggerEnter(Named("Trailer"));
  EXPECT_EQ(Time::timeScale(), 1);
  info->OnTriggerEnter(Named("DeconnectionPoint"));
  EXPECT_EQ(Time::timeScale(), 0);
  EXPECT_FALSE(info->gameObject().activeSelf());
  EXPECT_TRUE(Shown(hud->_tweenParkInfo));
  EXPECT_TRUE(hud->_tweenBG->gameObject().activeSelf());
  EXPECT_EQ(hud->ingameMessageLabel->text,
            "PARK THE TRAILER ON THE GREEN ZONE\nMAY NEED TO REVERSE INTO POSITION");
  hud->CloseInfoParking();
  EXPECT_EQ(Time::timeScale(), 1);
  EXPECT_FALSE(Shown(hud->_tweenParkInfo));
  EXPECT_FALSE(hud->_tweenBG->gameObject().activeSelf());
}

}  // namespace
}  // namespace tg
