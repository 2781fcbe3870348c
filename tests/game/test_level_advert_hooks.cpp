// The HUD's advert hooks where a script cannot reach: the advert-removal switch set on the live
// manager, and reward events that no advert shown by the finish screen earned.
#include <gtest/gtest.h>

#include "ads/AdMob_Manager.h"
#include "engine/Log.h"
#include "engine/ui/UIInput.h"
#include "game/GameVariables.h"
#include "game/UIManager.h"
#include "menus/PlayerFiles.h"
#include "support/LevelFixture.h"

namespace {

using namespace engine;

class LevelAdvertHooks : public testing_support::LevelFixture {
 protected:
  void TearDown() override {
    if (tg::AdMob_Manager* m = tg::AdMob_Manager::instance.get()) m->SetAdsRemoved(false);
    LevelFixture::TearDown();
    tg::GameVariables::ResetStatics();
  }
  void Tap(const std::string& name) {
    GameObject* go = Object(name);
    ASSERT_NE(go, nullptr) << name;
    UIInput::Of(eng())->Tap(*go);
    Frames(1);
  }
};

TEST_F(LevelAdvertHooks, WithAdvertsRemovedARestartReloadsAfterOneFrameAndAsksForNoInterstitial) {
  LaunchLevel(1, 2.5);
  tg::AdMob_Manager* manager = tg::AdMob_Manager::instance.get();
  ASSERT_NE(manager, nullptr);
  manager->SetAdsRemoved(true);
  tg::UIManager* hud = tg::GameVariables::uiManager.get();
  ASSERT_NE(hud, nullptr);
  Tap("BPause");
  Tap("BRestart");
  // One frame's wait instead of the half second (30 frames) an interstitial request costs. The
  // reload is seen as the old HUD's end: the new one may well take the old one's address.
  const Ref<tg::UIManager> oldHud = hud;
  int frames = 0;
  while (oldHud && frames < 30) {
    Frames(1);
    ++frames;
  }
  EXPECT_LT(frames, 10);
  EXPECT_FALSE(manager->intWantedVisible()[0]);
}

TEST_F(LevelAdvertHooks, ARewardEventWithoutAShowingCreditsNothing) {
  LaunchLevel(1, 1);
  const int before = tg::PlayerFiles::ReadPlayer().cash;
  const std::size_t logFrom = DeviceLog().Size();
  tg::AdMob_Manager::OnRewardAdRewarded.Invoke(tg::Reward{});
  EXPECT_EQ(tg::PlayerFiles::ReadPlayer().cash, before);
  EXPECT_TRUE(DeviceLog().Contains("a reward arrived for no advert shown here", logFrom));
}

}  // namespace
