/*
 * Gives the click lock manager callbacks to query, hide and show the banner; each checks the
 * advert manager's instance when called, so null means not visible or no action.
 */
#include "content/AdvertHooks.h"

#include "ads/AdMob_Manager.h"
#include "services/ClickLockManager.h"

namespace content {

void ConnectAdvertHooks() {
  using tg::AdMob_Manager;
  tg::ClickLockManager::SetBannerControl({
      [] { return AdMob_Manager::instance && AdMob_Manager::instance->activeBannerWantedVisible(); },
      [] {
        if (AdMob_Manager::instance) AdMob_Manager::instance->HideBannerAd(true);
      },
      [] {
        if (AdMob_Manager::instance) AdMob_Manager::instance->ShowBannerAd(false);
      },
  });
}

}  // namespace content
