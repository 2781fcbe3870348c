// The click lock's stack, its skip control after the waiting time, focus changes restarting the
// wait, silent skips and the banner depth.
#include <gtest/gtest.h>

#include "ServicesFixture.h"
#include "engine/Engine.h"
#include "engine/ui/UIInput.h"
#include "engine/ui/UILabel.h"
#include "engine/ui/UISprite.h"
#include "sdk/native/NativePlugin.h"
#include "services/ClickLockManager.h"

namespace {

using tg::ClickLockManager;

// Launches the services for each test and routes the banner control to the fixture's own fields,
// so a test sets bannerWanted to steer the banner and reads the counters to see how often it was
// hidden or shown.
class ClickLockTest : public servicestest::ServicesFixture {
 protected:
  void SetUp() override {
    Launch();
    lock = ClickLockManager::Instance.get();
    ASSERT_NE(lock, nullptr);
    // The three callbacks answer whether a banner is wanted, hide it and show it, in that order.
    ClickLockManager::SetBannerControl({[this] { return bannerWanted; }, [this] { ++bannerHides; }, [this] { ++bannerShows; }});
  }
  void TearDown() override {
    // The callbacks capture this fixture, so they are replaced before it is destroyed. Otherwise a
    // later banner call would use a dangling pointer.
    ClickLockManager::SetBannerControl({});
    ServicesFixture::TearDown();
  }
  void Seconds(double s) {
    // The small tolerance absorbs rounding in the summed steps. With a step of 0.1, ten additions
    // give slightly less than 1, and Seconds(1) would otherwise run an eleventh frame.
    for (double t = 0; t < s - 1e-9; t += app().step()) app().Frame();
  }
  bool SkipShown() const { return lock->skipOverlay->activeSelf(); }

  ClickLockManager* lock = nullptr;
  bool bannerWanted = false;
  int bannerHides = 0, bannerShows = 0;
};

TEST_F(ClickLockTest, ShowsTheOverlayWithItsMessageAndBackground) {
  lock->ShowClickLock("Loading..", true, false, false, false, false);
  EXPECT_TRUE(lock->isVisible);
  EXPECT_TRUE(lock->container->activeSelf());
  EXPECT_EQ(lock->centerText->text, "Loading..");
  EXPECT_FLOAT_EQ(lock->background->alpha, 0.8f);
  EXPECT_FALSE(SkipShown());
  // The third flag makes the skip control appear at once, without the waiting time.
  lock->ShowClickLock("Opaque", false, false, true, false, true);
  EXPECT_FLOAT_EQ(lock->background->alpha, 1.f);
  EXPECT_TRUE(SkipShown());
  EXPECT_EQ(lock->activeClickLockCount(), 2);
}

TEST_F(ClickLockTest, SkipControlAfterTwentySecondsEvenWhileTheGameIsPaused) {
  lock->ShowClickLock("Wait", true, false, false, false, false);
  // A time scale of 0 stops game time, so the wait has to run on unscaled time for the control to
  // appear at all.
  app().engine().time().timeScale = 0;
  Seconds(19.9);
  EXPECT_FALSE(SkipShown());
  Seconds(0.2);
  EXPECT_TRUE(SkipShown());
  app().engine().time().timeScale = 1;
}

TEST_F(ClickLockTest, TwoLocksShownOneHiddenTheFirstLocksFlagAndTimeDecide) {
  lock->ShowClickLock("first", true, false, false, false, false);
  Seconds(21);
  lock->ShowClickLock("second", false, false, false, false, false);
  // The newest lock decides. Its first flag is false, so the control is gone although 21 seconds
  // have passed.
  EXPECT_FALSE(SkipShown());
  lock->HideClickLock();
  EXPECT_TRUE(lock->isVisible);
  EXPECT_TRUE(SkipShown());  // the first lock has waited long enough
  EXPECT_EQ(lock->centerText->text, "first");

  // With the second flag set, the new lock replaces what is on the stack, so the count stays at 1
  // instead of rising to 2.
  lock->ShowClickLock("no skip", false, true, false, false, false);
  EXPECT_EQ(lock->activeClickLockCount(), 1);
  lock->ShowClickLock("again", false, false, false, false, false);
  // This uncovers "no skip", whose first flag is false, so no waiting time would bring the control
  // up.
  lock->HideClickLock();
  EXPECT_FALSE(SkipShown());
}

TEST_F(ClickLockTest, LosingFocusRestartsTheWait) {
  lock->ShowClickLock("Wait", true, false, false, false, false);
  Seconds(15);
  app().engine().PostAppEvent(engine::Engine::AppEvent::Blur);
  Seconds(60);  // a minute away: no waiting time counts
  EXPECT_FALSE(SkipShown());
  app().engine().PostAppEvent(engine::Engine::AppEvent::Focus);
  // If the 15 seconds before the blur still counted, the total would be 34.5 and the control would
  // show. Counting from the return of focus gives 19.5, then 20.5.
  Seconds(19.5);
  EXPECT_FALSE(SkipShown());
  Seconds(1);
  EXPECT_TRUE(SkipShown());
  app().engine().PostAppEvent(engine::Engine::AppEvent::Pause);
  app().Frame();
  EXPECT_FALSE(SkipShown());
  EXPECT_TRUE(lock->appIsPaused);
}

TEST_F(ClickLockTest, SkippingShowsTheErrorToastUnlessSilent) {
  lock->ShowClickLock("loud", true, false, true, false, false);
  // The fourth flag makes a skip silent. This lock is on top, so it is skipped first and must add
  // no toast.
  lock->ShowClickLock("quiet", true, false, true, true, false);
  std::size_t toasts = sdk::NativeRuntime::toasts().size();
  lock->SkipClickLock();
  EXPECT_EQ(sdk::NativeRuntime::toasts().size(), toasts);
  EXPECT_EQ(lock->activeClickLockCount(), 1);
  lock->SkipClickLock();
  ASSERT_EQ(sdk::NativeRuntime::toasts().size(), toasts + 1);
  EXPECT_EQ(sdk::NativeRuntime::toasts().back(), ClickLockManager::kSkipToast);
  EXPECT_FALSE(lock->isVisible);
  lock->SkipClickLock();  // nothing left: nothing happens
  EXPECT_EQ(sdk::NativeRuntime::toasts().size(), toasts + 1);
}

TEST_F(ClickLockTest, TheSkipControlIsATapTarget) {
  lock->ShowClickLock("tap me", true, false, true, true, false);
  engine::GameObject* skip = lock->skipOverlay.get();
  ASSERT_TRUE(skip->activeInHierarchy());
  engine::UIInput::Of(app().engine())->Tap(*skip, 1);
  app().Frame();
  EXPECT_FALSE(lock->isVisible);
}

TEST_F(ClickLockTest, BannerHiddenWhileLockedAndShownAgainAfter) {
  bannerWanted = true;
  lock->ShowClickLock("a", false, false, false, false, false);
  lock->ShowClickLock("b", false, false, false, false, false);
  // Each lock hides the banner again and raises the depth by one. The banner comes back once, when
  // the depth falls from 1 to 0.
  EXPECT_EQ(bannerHides, 2);
  EXPECT_EQ(lock->adMobBannerHideDepth, 2);
  lock->HideClickLock();
  EXPECT_EQ(bannerShows, 0);
  lock->HideClickLock();
  EXPECT_EQ(bannerShows, 1);
  EXPECT_EQ(lock->adMobBannerHideDepth, 0);
}

TEST_F(ClickLockTest, HidingAnEmptyStackOnlyHidesAndAdjustsTheDepth) {
  // The depth stops at 0 here. Going to -1 would upset the pairing of hides and shows for later
  // locks.
  lock->HideClickLock();
  EXPECT_FALSE(lock->isVisible);
  EXPECT_FALSE(lock->container->activeSelf());
  EXPECT_EQ(lock->adMobBannerHideDepth, 0);
  EXPECT_EQ(bannerShows, 0);
  bannerWanted = false;
  lock->ShowClickLock("no banner", false, false, false, false, false);
  EXPECT_FALSE(lock->wasAdMobBannerVisible);
  EXPECT_EQ(bannerHides, 0);
}

}  // namespace
