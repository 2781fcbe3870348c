/*
 * Picks a link for the active store and opens it, or shows a search hint as a toast when there is
 * none. The open methods share one path: a URL getter asks CrossPlatformManager for the store and,
 * for portal builds, the portal store, then OpenOrExplain acts on the answer. An empty string is
 * how the getters say "no link", so an editor address left blank leads to the toast too.
 */
#include "services/RatingPopupManager.h"

#include "engine/Application.h"
#include "engine/Reflection.h"
#include "services/CrossPlatformManager.h"
#include "services/JarLoader.h"
#include "services/ServiceInstance.h"

namespace tg {

ENGINE_DEFINE_TYPE(RatingPopupManager)

Ref<RatingPopupManager> RatingPopupManager::instance;

void RatingPopupManager::Reflect(FieldVisitor& v) {
  v.Field("googlePlayDevUrl", googlePlayDevUrl);
  v.Field("uptodownDevUrl", uptodownDevUrl);
  v.Field("samsungDevUrl", samsungDevUrl);
  v.Field("uptodownAppUrl", uptodownAppUrl);
  v.Field("googlePlayWebHost", googlePlayWebHost);
}

void RatingPopupManager::Describe(TypeBuilder<RatingPopupManager>& b) {
  b.Method("OpenRateLinkURL", &RatingPopupManager::OpenRateLinkURL)
      .Method("OpenAppStorePage", &RatingPopupManager::OpenAppStorePage)
      .Method("OpenMoreGamesLink", &RatingPopupManager::OpenMoreGamesLink);
}

void RatingPopupManager::ResetStatics() { instance.reset(); }

void RatingPopupManager::Awake() {
  // The result can be ignored: a later copy merely fails to take the role, and nothing else is set
  // up here.
  ClaimInstance(instance, this);
}

void RatingPopupManager::OnDestroy() {
  ReleaseInstance(instance, this);
}

std::string RatingPopupManager::GetAppPageURL() const {
  const std::string& id = Application::metadata().identifier;
  switch (CrossPlatformManager::GetActiveStore()) {
    // The path brings its own leading slash, so the host value must not end in one.
    case AppStore::GooglePlay: return googlePlayWebHost + "/store/apps/details?id=" + id;
    case AppStore::AmazonAppStore: return "amzn://apps/android?p=" + id;
    // Leaving the switch here is the only way to the portal lookup below; the cases above have
    // already returned.
    case AppStore::Portal: break;
  }
  switch (CrossPlatformManager::GetActivePortalStore()) {
    case PortalStore::SAMSUNGGALAXYSTORE: return "samsungapps://AppRating/" + id;
    case PortalStore::UPTODOWN: return uptodownAppUrl;
    default: return {};
  }
}

std::string RatingPopupManager::GetMoreGamesURL() const {
  switch (CrossPlatformManager::GetActiveStore()) {
    case AppStore::GooglePlay: return googlePlayDevUrl;
    // Built from this game's own identifier, so unlike the other stores it needs no editor value.
    case AppStore::AmazonAppStore: return "amzn://apps/android?p=" + Application::metadata().identifier + "&showAll=1";
    case AppStore::Portal: break;
  }
  switch (CrossPlatformManager::GetActivePortalStore()) {
    case PortalStore::SAMSUNGGALAXYSTORE: return samsungDevUrl;
    case PortalStore::UPTODOWN: return uptodownDevUrl;
    default: return {};
  }
}

namespace {
void OpenOrExplain(const std::string& url, const std::string& who, const std::string& why) {
  if (!url.empty()) {
    Application::OpenURL(url);
    return;
  }
  // `why` ends the sentence and carries its own punctuation, as in "Search <who> on the <store> to
  // leave a rating!".
  JarLoader::DisplayToastMessage("Search " + who + " on the " + CrossPlatformManager::GetCleanStoreName(true) + " to " + why);
}
}  // namespace

void RatingPopupManager::OpenRateLinkURL() {
  OpenOrExplain(GetAppPageURL(), Application::metadata().productName, "leave a rating!");
}

void RatingPopupManager::OpenAppStorePage() {
  OpenOrExplain(GetAppPageURL(), Application::metadata().productName, "visit our game page!");
}

void RatingPopupManager::OpenMoreGamesLink() {
  OpenOrExplain(GetMoreGamesURL(), Application::metadata().companyName, "find more of our games!");
}

}  // namespace tg
