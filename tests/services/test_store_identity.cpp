// Store identity: the store of a build, the portal store resolution and display names, the
// store-side start-up, and the store links per store.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "ServicesFixture.h"
#include "engine/Application.h"
#include "sdk/native/NativePlugin.h"
#include "sdk/portal/Portal.h"
#include "services/CrossPlatformManager.h"
#include "services/RatingPopupManager.h"

namespace {

using tg::CrossPlatformManager;
using tg::PortalStore;

TEST(PortalStoreResolutionTest, ByNameNumberOrFirstContainedMember) {
  // An exact name wins, whatever its case, then a member number, then the first member whose name
  // occurs in the text. "XiaomiStore" also contains XIAOMI but matches XIAOMISTORE exactly. In
  // "the jiogamesstore build" both JIOGAMESSTORE and JIO occur, so the longer one has to be met
  // first. Empty text, an unused number and an unmatched name give UNKNOWN.
  const std::pair<std::string, PortalStore> cases[] = {
      {"", PortalStore::UNKNOWN},
      {"xiaomistorecn", PortalStore::XIAOMISTORECN},
      {"MI-XIAOMI-CHINA", PortalStore::XIAOMI},
      {"XiaomiStore", PortalStore::XIAOMISTORE},
      {"SAMSUNGGALAXYSTORE", PortalStore::SAMSUNGGALAXYSTORE},
      {"12", PortalStore::UPTODOWN},
      {"99", PortalStore::UNKNOWN},
      {"jio", PortalStore::JIO},
      {"the jiogamesstore build", PortalStore::JIOGAMESSTORE},
      {"SomeOtherShop", PortalStore::UNKNOWN},
      {"shareit", PortalStore::SHAREIT},
      {"HTC Viveport", PortalStore::HTC},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(CrossPlatformManager::ResolvePortalStore(name), expected) << name;
}

class StoreIdentityTest : public servicestest::ServicesFixture {
 protected:
  // Starts a portal build whose configuration names the given store. The name goes into the JSON
  // unescaped, so it must hold no quotes or backslashes.
  void LaunchPortal(const std::string& storeName) {
    std::filesystem::path config = dataDir() / "portal.json";
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before Launch runs.
    std::ofstream(config) << "{\"portalStore\": \"" << storeName << "\"}";
    content::ServiceOptions o;
    o.store = "portal";
    o.portalConfig = config;
    Launch(o);
  }
  /// A build for `store`; on a portal build the configuration names `portalStore`.
  void LaunchFor(const std::string& store, const std::string& portalStore) {
    // The portal store name matters to portal builds alone. For other stores it is ignored, and
    // the test tables leave it empty.
    if (store == "portal") {
      LaunchPortal(portalStore);
      return;
    }
    content::ServiceOptions o;
    o.store = store;
    Launch(o);
  }
};

TEST_F(StoreIdentityTest, DisplayNamesPerStore) {
  struct Case {
    std::string store, portalStore;
    // Asks for a name fit for a sentence. Where the store has no well-known name of its own, as
    // with SHAREIT, true gives "app store" and false gives the store's name.
    bool generic;
    std::string expected;
  };
  const Case cases[] = {
      {"googleplay", "", true, "Google Play Store"},
      {"amazon", "", true, "Amazon App Store"},
      {"portal", "SAMSUNGGALAXYSTORE", true, "Galaxy Store"},
      {"portal", "xiaomistorecn", true, "Mi GetApps Store"},
      {"portal", "SHAREIT", true, "app store"},
      {"portal", "SHAREIT", false, "Shareit"},
      {"portal", "", true, "app store"},
      {"portal", "", false, "Unknown"},
      {"portal", "HUAWEI", false, "Huawei AppGallery Store"},
  };
  for (const Case& c : cases) {
    // Each case is a new launch, because the store is settled at start-up. The portal
    // configuration is overwritten in the same directory.
    LaunchFor(c.store, c.portalStore);
    EXPECT_EQ(CrossPlatformManager::GetCleanStoreName(c.generic), c.expected) << c.store << " " << c.portalStore;
  }
}

TEST_F(StoreIdentityTest, NonPortalBuildsReportSuccessInTheirStartStep) {
  std::vector<std::string> order;
  content::ServiceOptions o;
  o.store = "amazon";
  // The subscriptions are made in the launch callback because the events fire before Launch
  // returns. Subscribing afterwards would leave the list empty.
  Launch(o, [&] {
    CrossPlatformManager::OnStoreInitializeSuccessful.Subscribe([&] { order.push_back("successful"); });
    CrossPlatformManager::OnStoreInitializeFinished.Subscribe([&] { order.push_back("finished"); });
  });
  // No frame is run before this check: a build outside the portal finishes its store start within
  // the launch itself.
  EXPECT_EQ(order, std::vector<std::string>({"successful", "finished"}));
  EXPECT_EQ(CrossPlatformManager::GetActiveStore(), tg::AppStore::AmazonAppStore);
  EXPECT_TRUE(CrossPlatformManager::instance->hasInitialized());
  EXPECT_EQ(CrossPlatformManager::GetUniversalPackageName(), "com.truckgame.delivery");
}

TEST_F(StoreIdentityTest, PortalStoreServiceFailureStillFinishes) {
  std::vector<std::string> order;
  content::ServiceOptions o;
  o.store = "portal";
  Launch(o, [&] {
    // The failure is set inside the launch callback, before the portal's store service is started,
    // so that start meets it.
    sdk::Portal::SetStoreServiceFailure("no store service");
    CrossPlatformManager::OnStoreInitializeFailed.Subscribe([&](std::string e) { order.push_back("failed: " + e); });
    CrossPlatformManager::OnStoreInitializeFinished.Subscribe([&] { order.push_back("finished"); });
  });
  // The portal's answer is given a few frames to arrive, unlike the Amazon case, which is complete
  // when Launch returns.
  Frames(3);
  // The finished event follows a failure as well as a success. Code that needs to know which it
  // was must look at hasInitialized() or listen to the other two events.
  EXPECT_EQ(order, std::vector<std::string>({"failed: no store service", "finished"}));
  EXPECT_FALSE(CrossPlatformManager::instance->hasInitialized());
  EXPECT_TRUE(engine::DeviceLog().Contains("Store Initialization Failed - no store service"));
  // A failed start must not report a store to analytics.
  EXPECT_TRUE(Records("app_store").empty());
}

TEST_F(StoreIdentityTest, AMissingPortalConfigurationNamesItsPathAndLeavesTheStoreUnknown) {
  content::ServiceOptions o;
  o.store = "portal";
  // The parent directory is not created either, so opening the file has to fail. The log must name
  // this full path to show where the file was expected.
  o.portalConfig = dataDir() / "nowhere" / "portal.json";
  Launch(o);
  EXPECT_TRUE(engine::DeviceLog().Contains((dataDir() / "nowhere" / "portal.json").string()));
  EXPECT_TRUE(engine::DeviceLog().Contains("rebuilt through the distribution portal"));
  EXPECT_EQ(CrossPlatformManager::GetActivePortalStore(), PortalStore::UNKNOWN);
}

TEST_F(StoreIdentityTest, LinksPerStore) {
  struct Case {
    std::string store, portalStore;
    std::string rate, page, more;  // an address, or the toast
  };
  const std::string id = "com.truckgame.delivery";
  // Stores with known link formats open an address. The others show a toast telling the player
  // what to search for, with the generic "app store" where the store has no name suited to a
  // sentence.
  const Case cases[] = {
      {"googleplay", "", "https://play.google.com/store/apps/details?id=" + id,
       "https://play.google.com/store/apps/details?id=" + id,
       "https://play.google.com/store/apps/developer?id=Truck+Delivery+Studio"},
      {"amazon", "", "amzn://apps/android?p=" + id, "amzn://apps/android?p=" + id, "amzn://apps/android?p=" + id + "&showAll=1"},
      {"portal", "SAMSUNGGALAXYSTORE", "samsungapps://AppRating/" + id, "samsungapps://AppRating/" + id,
       "samsungapps://SellerDetail/100000000001"},
      {"portal", "UPTODOWN", "https://truck-delivery.en.uptodown.com/android", "https://truck-delivery.en.uptodown.com/android",
       "https://truck-delivery-studio.en.uptodown.com/android"},
      {"portal", "HUAWEI", "toast:Search Truck Delivery on the Huawei AppGallery Store to leave a rating!",
       "toast:Search Truck Delivery on the Huawei AppGallery Store to visit our game page!",
       "toast:Search Truck Delivery Studio on the Huawei AppGallery Store to find more of our games!"},
      {"portal", "SHAREIT", "toast:Search Truck Delivery on the app store to leave a rating!",
       "toast:Search Truck Delivery on the app store to visit our game page!",
       "toast:Search Truck Delivery Studio on the app store to find more of our games!"},
  };
  for (const Case& c : cases) {
    LaunchFor(c.store, c.portalStore);
    Frames(2);
    // The pointer is fetched again for each case, since the launch above starts the game anew.
    tg::RatingPopupManager* links = tg::RatingPopupManager::instance.get();
    ASSERT_NE(links, nullptr);
    const std::vector<std::pair<std::function<void()>, std::string>> ops = {
        {[links] { links->OpenRateLinkURL(); }, c.rate},
        {[links] { links->OpenAppStorePage(); }, c.page},
        {[links] { links->OpenMoreGamesLink(); }, c.more}};
    for (const auto& [op, expected] : ops) {
      // The address list is emptied before each operation, while toasts are compared by count.
      // Both ways keep results of earlier operations out of the check.
      engine::Application::ClearOpenedURLs();
      std::size_t toasts = sdk::NativeRuntime::toasts().size();
      op();
      // Searching backwards from position 0 matches at the very start alone, so this asks whether
      // the text begins with "toast:". The prefix has 6 characters, and substr(6) leaves the
      // message.
      if (expected.rfind("toast:", 0) == 0) {
        // A toast takes the place of a link, so no address may be opened as well.
        EXPECT_TRUE(engine::Application::openedURLs().empty());
        ASSERT_EQ(sdk::NativeRuntime::toasts().size(), toasts + 1);
        EXPECT_EQ(sdk::NativeRuntime::toasts().back(), expected.substr(6));
      } else {
        ASSERT_EQ(engine::Application::openedURLs().size(), 1u) << c.store << " " << c.portalStore << " " << expected;
        EXPECT_EQ(engine::Application::openedURLs()[0], expected);
      }
    }
  }
}

}  // namespace
