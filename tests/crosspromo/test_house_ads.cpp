// The house-advert manager inside a launch, against a local HTTPS server: the first run with
// network, a restart without network served from the saved data and the cache, "updatetime"
// forcing a reload, a deleted cached file, servers that time out, fail or send too much, a
// certificate that is not trusted, and the widget that shows an advert and opens its store page.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "crosspromo/AdSnapshot.h"
#include "engine/GameObject.h"
#include "engine/persist/Preferences.h"
#include "engine/ui/UIInput.h"
#include "engine/ui/UISprite.h"
#include "sdk/native/DesktopPlugin.h"
#include "tests/crosspromo/HouseAdsFixture.h"

namespace housetest {
namespace {

namespace fs = std::filesystem;
using tg::IAS_Manager;

// Runs the game against a local server and checks what the house-advert manager downloads, caches,
// saves, restores and shows. Many tests use two launches: the first fills the cache and the saved
// data, Quit ends it, and after a change to the files, feed or network the second shows what is
// reused. Request counts run on across launches, so a count still at 1 after a restart means the
// cache served the picture. Work spreads over frames, so tests wait with RunUntil before they
// check. Data inside the manager has to be copied before Quit.
class HouseAds : public HouseAdsFixture {};

/// The fixture's pictures of slot 1: a is 2 x 2, b 3 x 3, and so on.
int PictureSizeOf(char16_t letter) { return 2 + (letter - u'a'); }

TEST_F(HouseAds, FirstRunDownloadsTheFeedAndCachesEveryPicture) {
  Launch([] { sdk::DesktopPlugin::SetInstalledPackages({"com.zelvo.one", "com.zelvo.two", "com.rodovidirezu.x"}); });
  ASSERT_TRUE(FirstRunCompletes());
  // Feed 4 is the one ChooseFeed gives on Google Play for a bundle outside the studio on a
  // standard device.
  EXPECT_TRUE(Logged(fmt::format("IAS Init [31] com.truckgame.delivery (1.0.0) (4.json) - ImpLog[PASS] ClkLog[PASS]")));
  EXPECT_EQ(Requests("/ad/4.json"), 1);
  for (const char* name : {"a.png", "b.png", "c.png", "d.png", "solo.png"}) {
    EXPECT_EQ(Requests(std::string("/uploads/adverts/") + name), 1) << name;
  }
  for (const char* file : {"IAS_1a.png", "IAS_1b.png", "IAS_1c.png", "IAS_1d.png", "IAS_2a.png"}) {
    EXPECT_TRUE(fs::is_regular_file(dataDir() / file)) << file;
  }
  // The picture is the one downloaded for that advert.
  EXPECT_EQ(IAS_Manager::GetAdTexture(0, 1, 0)->width(), PictureSizeOf(Manager().GetSlotChar(0, 1, 0)));
  EXPECT_EQ(Manager().installedApps, (std::vector<std::string>{"com.zelvo.one", "com.zelvo.two", "com.rodovidirezu.x"}));
  Frames(2);
  EXPECT_EQ(Records("zelvo_games_installed").size(), 1u);
  // The three packages set at launch split into counts of 2 and 1, each sent as text and not as a
  // number.
  EXPECT_NE(Records("\"zelvo_games_installed\",\"value\":\"2\"").size(), 0u);
  EXPECT_NE(Records("\"tamblin_games_installed\",\"value\":\"1\"").size(), 0u);

  // The save follows 200 frames after the last change, without a pause or quit.
  ASSERT_TRUE(RunUntil([] { return engine::Preferences::HasKey("IASAdvertData"); }, 400));
  // -1 means that no save is pending; the countdown must not start again by itself after the save.
  EXPECT_EQ(Manager().framesUntilIASSave, -1);

  Quit();
  engine::Preferences::Reload();
  const tg::DecodedSnapshot saved = tg::DecodeSnapshot(engine::Preferences::GetString("IASAdvertData"));
  ASSERT_TRUE(saved.feeds) << saved.error;
  ASSERT_EQ(saved.feeds->size(), 1u);
  ASSERT_EQ((*saved.feeds)[0].slotInts.size(), 2u);
  for (const tg::AdData& ad : (*saved.feeds)[0].slotInts[0].advert) {
    EXPECT_TRUE(ad.isTextureFileCached);
    // The file on disk is remembered but the loaded texture is not, so the next run has to load
    // the picture again before showing it.
    EXPECT_FALSE(ad.isTextureReady);
  }
  EXPECT_EQ(engine::Preferences::GetInt("IASTotalGamesLogged"), 1);
}

TEST_F(HouseAds, ARestartWithoutNetworkShowsTheSavedAdvertsFromTheCache) {
  Launch();
  ASSERT_TRUE(FirstRunCompletes());
  // Copies the number, since the slot belongs to the manager of this launch; the second launch has
  // to look its slot up afresh.
  const std::int32_t cursor = tg::FindSlot(Manager().advertData, 0, 1)->lastSlotId;
  Quit();

  Launch([] { engine::Application::SetInternetReachability(engine::NetworkReachability::NotReachable); });
  ASSERT_TRUE(RunUntil(SlotOneReady));
  // The single request is the one from the first launch.
  EXPECT_EQ(Requests("/ad/4.json"), 1) << "no download without network";
  EXPECT_EQ(Requests("/uploads/adverts/a.png"), 1);
  // The restore rotated the slot once more from the saved cursor.
  const tg::AdSlotData* slot = tg::FindSlot(Manager().advertData, 0, 1);
  EXPECT_NE(slot->lastSlotId, cursor);
  EXPECT_EQ(IAS_Manager::GetAdTexture(0, 1, 0)->width(), PictureSizeOf(Manager().GetSlotChar(0, 1, 0)));
  EXPECT_FALSE(CrashLogged("IAS"));
  // The installed-games counts went once per installation.
  EXPECT_EQ(Records("zelvo_games_installed").size(), 0u);
}

TEST_F(HouseAds, ARaisedUpdateTimeLoadsThePictureAgainFromTheNetwork) {
  Launch();
  ASSERT_TRUE(FirstRunCompletes());
  Quit();

  // The feed and the picture change while the game is not running, so the second launch restores
  // the old time and then meets 5 in the feed.
  SetFeed(StandardFeed(/*updateOfA=*/5));
  SetPicture("a.png", Picture(12));
  Launch();
  // Readiness alone is not enough: the restored advert can be ready with its old cached picture,
  // so the wait also asks for the new time. The null check comes first because the advert may not
  // exist in the early frames.
  ASSERT_TRUE(RunUntil([] { return Advert('a') && Advert('a')->isTextureReady && Advert('a')->newUpdateTime == 5; }));
  // The ready flag may still refer to the old texture, so this waits for the width of 12. The
  // index is checked first, because -1 cast to std::size_t would read far outside the list.
  ASSERT_TRUE(RunUntil([] {
    const tg::AdData* a = Advert('a');
    return a->adTextureId >= 0 && Manager().advertTextures[static_cast<std::size_t>(a->adTextureId)]->width() == 12;
  }));
  // One request in each launch for a, while b stays at the one from the first run.
  EXPECT_EQ(Requests("/uploads/adverts/a.png"), 2);
  EXPECT_EQ(Requests("/uploads/adverts/b.png"), 1) << "unchanged pictures come from the cache";
  // The cache holds the new picture.
  std::ifstream file(dataDir() / "IAS_1a.png", std::ios::binary);
  // The extra parentheses stop this line from being parsed as a function declaration.
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::vector<std::uint8_t> expected = Picture(12);
  // Compares bytes, not pixels: the cache has to hold exactly what the server sent.
  EXPECT_EQ(bytes, std::string(expected.begin(), expected.end()));
}

TEST_F(HouseAds, ADeletedCachedFileIsDownloadedAgain) {
  Launch();
  ASSERT_TRUE(FirstRunCompletes());
  Quit();

  // The saved data still marks b as cached, so the manager finds the loss only when it tries to
  // load the file.
  fs::remove(dataDir() / "IAS_1b.png");
  Launch();
  ASSERT_TRUE(FirstRunCompletes());
  // The flag has to return to true after the new download, or every later start would fetch b
  // again.
  ASSERT_TRUE(RunUntil([] { return Advert('b')->isTextureFileCached; }));
  EXPECT_TRUE(CrashLogged("IAS saved cached image missing!"));
  EXPECT_EQ(Requests("/uploads/adverts/b.png"), 2);
  EXPECT_EQ(Requests("/uploads/adverts/c.png"), 1);
  EXPECT_TRUE(fs::is_regular_file(dataDir() / "IAS_1b.png"));
  Frames(2);
  EXPECT_NE(Records("IAS saved cached image missing!").size(), 0u) << "crash-report lines reach the analytics sink";
}

TEST_F(HouseAds, AnUndecodableCachedFileIsDeletedAndDownloadedAgain) {
  Launch();
  ASSERT_TRUE(FirstRunCompletes());
  Quit();

  // The file exists but holds no picture, so a check for existence alone would accept it. The
  // temporary stream closes at the end of this statement, which puts the bytes in place before the
  // launch.
  std::ofstream(dataDir() / "IAS_1c.png", std::ios::binary | std::ios::trunc) << "not a picture";
  Launch();
  ASSERT_TRUE(FirstRunCompletes());
  ASSERT_TRUE(RunUntil([] { return Advert('c')->isTextureFileCached; }));
  EXPECT_EQ(Requests("/uploads/adverts/c.png"), 2);
  std::ifstream file(dataDir() / "IAS_1c.png", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // c is 4 pixels wide, 2 + ('c' - 'a'), so these are the bytes the server first sent for it.
  const std::vector<std::uint8_t> expected = Picture(4);
  EXPECT_EQ(bytes, std::string(expected.begin(), expected.end()));
}

/// A first run that leaves saved data, then a second run whose feed download fails: the saved
/// adverts stay in force and still show.
class FailingFeed : public HouseAdsFixture {
 protected:
  // Takes the copy before Quit, while the manager still exists. It uses EXPECT because the fatal
  // ASSERT macros cannot be used in a function that returns a value.
  std::vector<tg::AdJsonFileData> SavedRun() {
    Launch();
    EXPECT_TRUE(FirstRunCompletes());
    std::vector<tg::AdJsonFileData> held = tg::SnapshotOf(Manager().advertData);
    Quit();
    return held;
  }
  // Only the adverts are compared, not lastSlotId, since restoring rotates the cursor. SnapshotOf
  // on both sides removes differences in loaded textures. The 30 extra frames give a late result
  // the chance to overwrite the data.
  void ExpectSavedDataInForce(const std::vector<tg::AdJsonFileData>& held) {
    EXPECT_TRUE(RunUntil(SlotOneReady));
    Frames(30);
    const std::vector<tg::AdJsonFileData> now = tg::SnapshotOf(Manager().advertData);
    ASSERT_EQ(now.size(), held.size());
    for (std::size_t s = 0; s < now[0].slotInts.size(); ++s) EXPECT_EQ(now[0].slotInts[s].advert, held[0].slotInts[s].advert);
    EXPECT_FALSE(Logged("IAS Done"));
  }
};

TEST_F(FailingFeed, AServerThatTimesOut) {
  const auto held = SavedRun();
  SetFeedMode(FeedMode::Slow);
  Launch();
  // The manager exists only after Launch, so the limit is set here. The 0.3 in the expected
  // message shows that the download used this value.
  Manager().feedTimeoutSeconds = 0.3;
  ASSERT_TRUE(RunUntil([] { return CrashLogged("IAS JSON download error - no complete answer within 0.3 s"); }));
  ExpectSavedDataInForce(held);
}

TEST_F(FailingFeed, ABodyOverTheLimit) {
  const auto held = SavedRun();
  SetFeedMode(FeedMode::Huge);
  Launch();
  // 1048576 is 1024 * 1024, so the limit is one mebibyte and the message has to state it in bytes.
  ASSERT_TRUE(RunUntil([] { return CrashLogged("IAS JSON download error - the body is larger than 1048576 bytes"); }));
  ExpectSavedDataInForce(held);
}

TEST_F(FailingFeed, AnErrorStatus) {
  const auto held = SavedRun();
  SetFeedMode(FeedMode::Status500);
  Launch();
  ASSERT_TRUE(RunUntil([] { return CrashLogged("IAS JSON download error - HTTP status 500"); }));
  ExpectSavedDataInForce(held);
}

TEST_F(FailingFeed, AnUntrustedCertificateIsADownloadError) {
  const auto held = SavedRun();
  Launch({}, /*trustServer=*/false);
  ASSERT_TRUE(RunUntil([] { return CrashLogged("IAS JSON download error - "); }));
  EXPECT_EQ(Requests("/ad/4.json"), 1) << "the untrusted server never got a request through";
  // The restored adverts show from the cache; nothing was fetched in the clear instead.
  ExpectSavedDataInForce(held);
}

TEST_F(HouseAds, DamagedSavedDataEndsTheStartUpAndIsReplacedAtTheNextSave) {
  // The bad text is stored by the set-up callback, so it is already there when the manager reads
  // its saved data.
  Launch([] { engine::Preferences::SetString("IASAdvertData", "not Base64 at all!"); });
  ASSERT_TRUE(RunUntil([] { return CrashLogged("IAS data corrupt - "); }));
  Frames(60);
  EXPECT_EQ(Requests("/ad/4.json"), 0) << "no download after a damaged snapshot";
  EXPECT_TRUE(Manager().advertData.empty());
  Quit();
  engine::Preferences::Reload();
  const tg::DecodedSnapshot saved = tg::DecodeSnapshot(engine::Preferences::GetString("IASAdvertData"));
  ASSERT_TRUE(saved.feeds) << saved.error;
  // The damaged text has been replaced by a valid snapshot without feeds. That is what lets the
  // next launch start normally instead of stopping on the same text again.
  EXPECT_TRUE(saved.feeds->empty());

  Launch();
  EXPECT_TRUE(FirstRunCompletes()) << "the next start is whole again";
}

TEST_F(HouseAds, AStoreWithoutAFeedShowsNothingAndAsksNothing) {
  const fs::path config = dataDir().parent_path() / (dataDir().filename().string() + "-portal.json");
  // HTC is one of the portal stores for which ChooseFeed returns nothing. The file lies beside the
  // data directory, and the test removes it after Quit.
  std::ofstream(config) << R"({"appKey":"k","portalStore":"HTC","clientId":"c","cloudProjectId":"p"})";
  Launch({}, true, [&config](content::ServiceOptions& services) {
    services.store = "portal";
    services.portalConfig = config;
  });
  ASSERT_TRUE(RunUntil([] { return Logged("IAS not supported on the app store"); }));
  Frames(60);
  EXPECT_FALSE(Manager().storeSupportsIAS());
  EXPECT_EQ(Requests("/ad/4.json") + Requests("/ad/1.json"), 0);
  // Widgets may ask even when there is no feed, so the static queries have to answer with false
  // and an empty string instead of reaching into missing data.
  EXPECT_FALSE(IAS_Manager::IsAdReady(0, 1, 0));
  EXPECT_EQ(IAS_Manager::GetAdURL(0, 1, 0), "");
  EXPECT_FALSE(Logged("IAS Init"));
  Quit();
  fs::remove(config);
}

TEST_F(HouseAds, ARejectedFeedCommitsNothing) {
  // "3ab" has two letters after the slot number, so no single slot letter can be read from it.
  SetFeed(R"({"slots":[{"slotid":"3ab","adurl":"x","imgurl":"y"}]})");
  Launch();
  ASSERT_TRUE(RunUntil([] { return CrashLogged("IAS failed to parse slot char from '3ab'"); }));
  Frames(10);
  // The parse failure must not leave a partly filled feed behind, since that could later be saved.
  EXPECT_TRUE(Manager().advertData.empty());
  EXPECT_FALSE(IAS_Manager::IsAdReady(0, 1, 0));
}

TEST_F(HouseAds, PictureFailuresAreErrorsOfThatAdvertOnly) {
  SetPicture("b.png", {'n', 'o', 't', ' ', 'p', 'n', 'g'});
  // Slot 1: a and d fine, b not a picture, c with a slot id that would leave the data directory;
  // slot 2: a picture the server does not have.
  SetFeed("{\"slots\":[" + Entry("1a", "com.studio.alpha", "a.png") + "," + Entry("1b", "com.studio.bravo", "b.png") +
          "," + Entry("1/../c", "com.studio.charlie", "c.png") + "," + Entry("1d", "com.studio.delta", "d.png") + "," +
          Entry("2a", "com.studio.solo", "missing.png") + "]}");
  Launch();
  // Waits for the good adverts first, which shows that the failures between them do not stop the
  // rest of the slot.
  ASSERT_TRUE(RunUntil([] { return Advert('a') && Advert('a')->isTextureReady && Advert('d')->isTextureReady; }));
  ASSERT_TRUE(RunUntil([] { return CrashLogged("IAS image download error - HTTP status 404"); }));
  ASSERT_TRUE(RunUntil([] { return CrashLogged("IAS image download error - the picture cannot be decoded"); }));
  ASSERT_TRUE(RunUntil([] { return CrashLogged("IAS picture skipped for 1c - unsafe cache file name"); }));
  Frames(20);
  EXPECT_FALSE(Advert('b')->isTextureReady);
  EXPECT_FALSE(Advert('c')->isTextureReady);
  EXPECT_FALSE(Advert('a', 2)->isTextureReady);
  EXPECT_EQ(Requests("/uploads/adverts/c.png"), 0) << "an unsafe name is never fetched nor written";
  // Bytes that cannot be decoded must not reach the cache, or the next start would find a useless
  // file.
  EXPECT_FALSE(fs::exists(dataDir() / "IAS_1b.png"));
  // Looks one directory up, where a name containing ".." could have ended.
  EXPECT_FALSE(fs::exists(dataDir().parent_path() / "IAS_c.png"));
  EXPECT_TRUE(fs::exists(dataDir() / "IAS_1a.png"));
  EXPECT_TRUE(fs::exists(dataDir() / "IAS_1d.png"));
}

TEST_F(HouseAds, ABlacklistedSlotKeepsItsCursorButWidgetsStillSetUpAgain) {
  Launch();
  ASSERT_TRUE(FirstRunCompletes());
  Manager().blacklistedSlots = {1};
  const std::int32_t cursor = tg::FindSlot(Manager().advertData, 0, 1)->lastSlotId;
  int forced = 0;
  // The callback holds a reference to the local counter, and the static event outlives this test.
  // It therefore has to be unsubscribed before the function returns, so no ASSERT should be placed
  // between here and that call.
  IAS_Manager::OnForceChangeWanted.Subscribe([&forced] { ++forced; }, this);
  // The forced refresh still raises the event on a blacklisted slot, so widgets set themselves up
  // again with the advert already selected while the cursor stays put.
  IAS_Manager::RefreshBanners(0, 1, true);
  EXPECT_EQ(forced, 1);
  EXPECT_EQ(tg::FindSlot(Manager().advertData, 0, 1)->lastSlotId, cursor);
  Manager().blacklistedSlots.clear();
  IAS_Manager::RefreshBanners(0, 1, false);
  // With the list cleared, the same slot moves on, so it was the blacklist that held the cursor
  // and not a lack of other adverts.
  EXPECT_NE(tg::FindSlot(Manager().advertData, 0, 1)->lastSlotId, cursor);
  IAS_Manager::OnForceChangeWanted.UnsubscribeOwner(this);
}

TEST_F(HouseAds, TheWidgetShowsItsAdvertAndATapOpensTheStorePage) {
  Launch();
  engine::GameObject* widget = app().engine().CreateGameObject("HouseAdvertWidget");
  auto* picture = widget->AddComponent<engine::UITexture>();
  auto* handler = widget->AddComponent<tg::IAS_Handler>();
  // Set before any frame runs, so the handler picks for offset 1 from its first attempt.
  handler->adOffset = 1;
  EXPECT_FALSE(handler->isTextureAssigned);
  // It takes its picture as soon as a preload step reports one ready.
  ASSERT_TRUE(RunUntil([&] { return handler->isTextureAssigned; }));
  EXPECT_EQ(picture->mainTexture, IAS_Manager::GetAdTexture(0, 1, 1));
  EXPECT_EQ(handler->activePackageName, IAS_Manager::GetAdPackageName(0, 1, 1));
  EXPECT_EQ(handler->activeUrl, "market://details?id=" + handler->activePackageName + "&referrer=house");
  Frames(3);
  EXPECT_NE(Records("\"name\":\"ias_impression\"").size(), 0u);
  std::string shown = handler->activePackageName;
  // Analytics values carry underscores in place of dots, so the package name is changed the same
  // way before searching the records.
  std::replace(shown.begin(), shown.end(), '.', '_');
  // The menu's own back-screen widgets at this offset (the quit dialog's) show the same advert.
  std::size_t sameAdvert = 0;
  for (tg::IAS_Handler* h : app().engine().FindObjectsOfType<tg::IAS_Handler>(false))
    if (h != handler && h->adOffset == 1 && h->isTextureAssigned) ++sameAdvert;
  EXPECT_EQ(Records("\"ias_impression\",\"params\":{\"com_truckgame_delivery_backscreen_\":\"" + shown + "\"}").size(),
            1u + sameAdvert);

  // Only this widget is tapped, so one address opens and one click is recorded, even if other
  // widgets show the same advert.
  engine::UIInput::Of(app().engine())->Tap(*widget);
  Frames(3);
  const auto opened = engine::Application::openedURLs();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], handler->activeUrl);
  EXPECT_EQ(Records("\"ias_click\",\"params\":{\"com_truckgame_delivery_backscreen_\":\"" + shown + "\"}").size(), 1u);

  // A forced change makes it pick what its offset selects now.
  IAS_Manager::RefreshBanners(0, 1, true);
  // No frame runs in between: the handler must already have changed when RefreshBanners returns.
  // Comparing with the current selection works whichever advert the rotation reached.
  EXPECT_EQ(handler->activePackageName, IAS_Manager::GetAdPackageName(0, 1, 1));
  EXPECT_EQ(picture->mainTexture, IAS_Manager::GetAdTexture(0, 1, 1));
}

TEST_F(HouseAds, ParameterNamesCarryThe27FirstCharactersOfThisGame) {
  // The identifier is changed in the set-up callback, so it is in place before the manager uses it
  // to build the parameter names.
  Launch([] { engine::Application::metadata().identifier = "com.example.averyveryverylongname.game"; });
  ASSERT_TRUE(RunUntil([] { return IAS_Manager::Instance && Manager().storeSupportsIAS(); }));
  IAS_Manager::OnImpression("com.studio.alpha", false);
  // The value is cut as well: 50 letters go in and 40 are recorded. The second argument selects
  // the suffix, true for the back screen and false for the main one.
  IAS_Manager::OnClick(std::string(50, 'p'), true);
  Frames(3);
  // "com.example.averyveryverylo" + "(main)", normalised.
  EXPECT_NE(Records("\"com_example_averyveryverylo_main_\":\"com_studio_alpha\"").size(), 0u);
  EXPECT_NE(Records("\"com_example_averyveryverylo_backscreen_\":\"" + std::string(40, 'p') + "\"").size(), 0u);
  // The metadata is shared by the tests of this process, and others expect names built from this
  // identifier, so it is put back.
  engine::Application::metadata().identifier = "com.truckgame.delivery";
}

}  // namespace
}  // namespace housetest
