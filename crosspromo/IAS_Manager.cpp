/*
 * Runs the house adverts, from the feed download to the tap on a widget. Once the store is known,
 * the manager picks a feed address, loads the saved records and starts the download, whose result
 * replaces the records in one step. Refreshing a slot moves its rotation cursor and starts a
 * routine that loads the next pictures from cache files or the network. An event then tells the
 * widgets, which ask the static queries for picture and address and report impressions and clicks.
 * Changes to the records are saved after a delay, or at once on pause and quit.
 */
#include "crosspromo/IAS_Manager.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "crosspromo/AdSlots.h"
#include "crosspromo/AdSnapshot.h"
#include "crosspromo/PictureCache.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Random.h"
#include "engine/net/WebRequest.h"
#include "engine/persist/Preferences.h"
#include "engine/ui/UISprite.h"
#include "services/CrossPlatformManager.h"
#include "services/FirebaseAnalyticsManager.h"
#include "services/JarLoader.h"
#include "services/ServiceInstance.h"

namespace tg {

ENGINE_DEFINE_TYPE(IAS_Manager)
ENGINE_DEFINE_TYPE(IAS_Handler)

Ref<IAS_Manager> IAS_Manager::Instance;
// Both events are static, so a widget can subscribe whether or not a manager exists yet.
StaticEvent<> IAS_Manager::OnIASImageDownloaded;
StaticEvent<> IAS_Manager::OnForceChangeWanted;

namespace {

constexpr const char* kSnapshotKey = "IASAdvertData";
constexpr const char* kGamesLoggedKey = "IASTotalGamesLogged";
// Counted in frames, so the time depends on the frame rate: at 60 frames a second, 200 frames are
// about 3.3 seconds.
constexpr int kSaveDelayFrames = 200;
constexpr int kStartUpDelayFrames = 20;

// A local static is built at first use, so the override can be set before any manager exists.
// ResetStatics leaves it as it is.
std::string& ServerOverrideText() {
  static std::string text;
  return text;
}

/// A crash-report line: kept in the device's crash-report log and sent to the analytics
/// service's (which holds it until the service is ready).
void Report(const std::string& line) {
  CrashReportLog().Write(LogLevel::Error, line);
  FirebaseAnalyticsManager::LogError(line);
}

/// The manager that answers queries: the instance, once its store is known to have a feed.
IAS_Manager* Active() {
  IAS_Manager* m = IAS_Manager::Instance.get();
  return m && m->storeSupportsIAS() ? m : nullptr;
}

std::string Letter(char16_t c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  return fmt::format("\\u{:04x}", static_cast<unsigned>(c));
}

/// "https://host:port" without a trailing "/".
std::string BaseAddress(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

/// Counts the non-empty items of a package list after trimming it and dropping its trailing
/// separator.
int CountPackages(std::string list) {
  const auto first = list.find_first_not_of(" \t\r\n");
  const auto last = list.find_last_not_of(" \t\r\n");
  list = first == std::string::npos ? std::string() : list.substr(first, last - first + 1);
  // Drops the last character whatever it is, so the list has to end in a separator: "com.a,com.b,"
  // counts 2 and "com.a," counts 1.
  if (!list.empty()) list.pop_back();
  int count = 0;
  std::size_t from = 0;
  while (from <= list.size()) {
    // Without a further comma the item runs to the end of the list, and `from` then passes the
    // size and ends the loop.
    const std::size_t comma = std::min(list.find(',', from), list.size());
    if (comma > from) ++count;
    from = comma + 1;
  }
  return count;
}

std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Changes ASCII letters only and does not depend on the locale; the bytes of longer UTF-8
// characters stay as they are.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

}  // namespace

const EnumInfo& EnumInfoOf(Platform) {
  static const EnumInfo info{"Platform", {{0, "Standard"}, {1, "TV"}}};
  return info;
}

// ---------------------------------------------------------------------------------------------
// Creation, start-up and the run's lifecycle.

void IAS_Manager::ResetStatics() {
  Instance.reset();
  OnIASImageDownloaded.Clear();
  OnForceChangeWanted.Clear();
}

void IAS_Manager::SetServerOverride(std::string baseUrl) { ServerOverrideText() = std::move(baseUrl); }
const std::string& IAS_Manager::serverOverride() { return ServerOverrideText(); }

void IAS_Manager::Awake() {
  if (!(role_ = ClaimInstance(Instance, this))) return;  // a later copy stays inert
  bundleId_ = Application::metadata().identifier;
  appVersion_ = Application::metadata().version;
  // The lambda holds `this`, and the owner argument is what lets UnsubscribeOwner find the
  // subscription again.
  CrossPlatformManager::OnStoreInitializeFinished.Subscribe([this] { OnStoreInitializeFinished(); }, this);
}

void IAS_Manager::OnDestroy() {
  CrossPlatformManager::OnStoreInitializeFinished.UnsubscribeOwner(this);
  ReleaseInstance(Instance, this);
}

// Start-up runs at most once per manager: the subscription is dropped, and the flag covers a
// second call.
void IAS_Manager::OnStoreInitializeFinished() {
  CrossPlatformManager::OnStoreInitializeFinished.UnsubscribeOwner(this);
  if (startUpRequested_) return;
  startUpRequested_ = true;
  StartCoroutine(StartUpAfterFrames());
}

Routine IAS_Manager::StartUpAfterFrames() {
  co_await WaitFrames(kStartUpDelayFrames);
  StartUp();
}

// Decides whether house adverts run at all. The support flag must be set before any refresh, since
// RefreshBanners goes through Active(), which gives null without it.
void IAS_Manager::StartUp() {
  const std::optional<FeedChoice> feed = ChooseFeed(CrossPlatformManager::GetActiveStore(),
                                                    CrossPlatformManager::GetActivePortalStore(), bundleId_, platform,
                                                    studioPackagePrefix);
  jsonUrls.clear();
  if (!feed) {
    storeSupportsIAS_ = false;
    Debug::Log("IAS not supported on the app store");
    return;
  }
  const std::string& override = serverOverride();
  const std::string server = BaseAddress(!override.empty() ? override : feed->studioServer ? studioServer : siblingServer);
  if (server.empty()) {
    // A build without a feed server sends nothing anywhere: house adverts are off for the run.
    storeSupportsIAS_ = false;
    Debug::Log("IAS has no feed server configured; house adverts are off");
    return;
  }
  // A feed's index in this list is its jsonFileId. One address is added here, so the id is 0.
  jsonUrls.push_back(fmt::format("{}/ad/{}.json", server, feed->number));
  storeSupportsIAS_ = true;
  const std::string& first = jsonUrls.front();
  // Only the part after the last "/" is logged, for example "4.json", not the server.
  Debug::Log(fmt::format("IAS Init [{}] {} ({}) ({}) - ImpLog[{}] ClkLog[{}]", internalScriptVersion, bundleId_,
                         appVersion_, first.substr(first.rfind('/') + 1), logAdImpressions ? "PASS" : "FAIL",
                         logAdClicks ? "PASS" : "FAIL"));
  // Must come before the download, which uses the package list to mark adverts of installed games.
  UpdateInstalledPackages();
  const std::optional<bool> cachedDataLoaded = LoadSnapshot();
  // A damaged snapshot ends the start-up for this run; the next forced save replaces it with
  // the data in force.
  if (!cachedDataLoaded) return;
  StartCoroutine(DownloadIASData(*cachedDataLoaded));
  // With saved data the pictures start loading without waiting for the feed. Without it there is
  // nothing to refresh yet, and the download does so once its records are in.
  if (*cachedDataLoaded) RefreshActiveAdSlots();
}

// Three answers: true when records were loaded, false when nothing was saved, and none when the
// saved text cannot be read. In the last two cases advertData is left untouched.
std::optional<bool> IAS_Manager::LoadSnapshot() {
  const std::string saved = Preferences::GetString(kSnapshotKey);
  if (saved.empty()) return false;
  DecodedSnapshot decoded = DecodeSnapshot(saved);
  if (!decoded.feeds) {
    Report(decoded.error);
    return std::nullopt;
  }
  advertData = std::move(*decoded.feeds);
  return true;
}

void IAS_Manager::UpdateInstalledPackages() {
  LogDetail("IAS Updating Installed Packages");
  installedApps.clear();
  std::string studio = JarLoader::GetPackageList(studioPackagePrefix);
  const std::string sibling = JarLoader::GetPackageList(siblingPackagePrefix);
  // A studio list of one or two characters counts as empty.
  if (studio.size() < 3) studio.clear();
  // The lists are simply put end to end, so the studio list's trailing separator is what keeps its
  // last package apart from the first sibling one. "com.a," and "com.b," give "com.a,com.b,",
  // which becomes two items once the last character is dropped.
  const std::string joined = studio + sibling;
  int studioCount = 0;
  int siblingCount = 0;
  if (joined.empty()) {
    LogDetail("Filtered package list was empty!");
  } else {
    std::string list = Trim(joined);
    if (!list.empty()) list.pop_back();
    studioCount = CountPackages(studio);
    siblingCount = CountPackages(sibling);
    std::size_t from = 0;
    while (from <= list.size()) {
      const std::size_t comma = std::min(list.find(',', from), list.size());
      if (comma > from) {
        // Lower case is required, because the installed test compares with a lower-cased package
        // name.
        std::string item = Lower(Trim(std::string_view(list).substr(from, comma - from)));
        if (!item.empty()) installedApps.push_back(std::move(item));
      }
      from = comma + 1;
    }
    if (installedApps.empty()) LogDetail("No other installed packages found matching filter!");
  }
  // The stored key limits this to the first start that gets here; later changes in the counts are
  // not sent.
  if (!Preferences::HasKey(kGamesLoggedKey)) {
    FirebaseAnalyticsManager::SetUserProperty("zelvo_games_installed", std::to_string(studioCount));
    FirebaseAnalyticsManager::SetUserProperty("tamblin_games_installed", std::to_string(siblingCount));
    Preferences::SetInt(kGamesLoggedKey, 1);
  }
}

// Zero or less means that no save is pending. The save happens in the frame in which the count
// reaches 0, and ForceSave then sets it to -1.
void IAS_Manager::Update() {
  if (!storeSupportsIAS_ || framesUntilIASSave <= 0) return;
  if (--framesUntilIASSave == 0) ForceSave();
}

void IAS_Manager::OnApplicationPause(bool paused) {
  if (!paused) {
    // Coming back arms the flag again. Until then a pause followed by a quit saves only once.
    hasQuitForceSaveBeenCalled = false;
    return;
  }
  if (!storeSupportsIAS_ || hasQuitForceSaveBeenCalled) return;
  hasQuitForceSaveBeenCalled = true;
  ForceSave();
}

void IAS_Manager::OnApplicationQuit() {
  if (!storeSupportsIAS_ || hasQuitForceSaveBeenCalled) return;
  hasQuitForceSaveBeenCalled = true;
  ForceSave();
}

// Each request starts the count again, so a burst of changes ends in a single save, 200 frames
// after the last one.
void IAS_Manager::RequestSave() { framesUntilIASSave = kSaveDelayFrames; }

void IAS_Manager::ForceSave() {
  // Cancels a pending delayed save, even when the steps below end early.
  framesUntilIASSave = -1;
  if (!storeSupportsIAS_) return;
  EncodedSnapshot encoded = EncodeSnapshot(advertData);
  if (!encoded.text) {
    // The text saved earlier stays in place when encoding fails.
    Report(encoded.error);
    return;
  }
  Preferences::SetString(kSnapshotKey, *encoded.text);
  Preferences::Save();
}

// ---------------------------------------------------------------------------------------------
// The feed download.

Routine IAS_Manager::DownloadIASData(bool cachedDataLoaded) {
  // Works in two phases: first it downloads and checks the feeds over many frames, then it merges
  // and commits them in one go. An early end leaves the records in force as they were and asks for
  // no save.
  if (Application::internetReachability() == NetworkReachability::NotReachable) co_return;
  WebRequests* web = WebRequests::Of(Engine::Current());
  if (!web) co_return;
  LogDetail("IAS downloading data..");
  std::vector<std::vector<FeedEntry>> downloaded;
  std::vector<bool> needsRefresh;
  for (std::size_t id = 0; id < jsonUrls.size(); ++id) {
    // Without saved data, StartUp has refreshed nothing, so the feed needs a refresh whatever the
    // merge finds.
    needsRefresh.push_back(!cachedDataLoaded);
    std::optional<WebResponse> answer;
    WebRequestOptions options = WebRequestOptions::OwnedBy(*this);
    options.timeoutSeconds = feedTimeoutSeconds;
    // The lower bound of 1 matters because a negative setting cast to an unsigned size would
    // become a huge limit.
    options.maxBodyBytes = static_cast<std::size_t>(std::max(maxFeedBytes, 1));
    WebRequest request = web->GetText(
        WithHttps(jsonUrls[id]), [&answer](const WebResponse& r) { answer = r; }, options);
    // `answer` lives in the coroutine's frame, so the callback's reference to it holds across the
    // wait.
    co_await WaitUntil([&answer] { return answer.has_value(); });
    if (!answer->ok()) {
      Report("IAS JSON download error - " + answer->error);
      LogDetailError("JSON download error! " + answer->error);
      co_return;
    }
    ParsedFeed parsed = ParseFeedBody(answer->text);
    // The entries own their strings, so the body can be released before the frames of waiting
    // below.
    answer.reset();
    if (parsed.error) {
      Report(parsed.error->crashReport);
      LogDetailError(parsed.error->device);
      co_return;
    }
    // The entry checks, with the lines of skipped entries; the records themselves are merged
    // with the data in force only when everything has arrived, so that pictures loaded
    // meanwhile are carried over.
    std::vector<std::string> lines;
    // A trial run: the merged records are thrown away, and only the error and the log lines are
    // used. An empty context and a fixed 0 in place of a random cursor are therefore enough.
    const MergedFeed checked = MergeFeed(parsed.entries, advertData, static_cast<int>(id), FeedContext{},
                                         [](std::int32_t) { return 0; }, advancedLogging ? &lines : nullptr);
    for (const std::string& line : lines) LogDetailError(line);
    if (checked.error) {
      Report(checked.error->crashReport);
      LogDetailError(checked.error->device);
      co_return;
    }
    // Spread over frames, as the entries would be.
    for (std::size_t i = 0; i < parsed.entries.size(); ++i) co_await NextFrame();
    downloaded.push_back(std::move(parsed.entries));
  }
  // The cast relies on both store enums giving a store the same number. Change them together, or
  // the package names will be read by the wrong store's rule.
  const FeedContext context{static_cast<FeedStore>(static_cast<int>(CrossPlatformManager::GetActiveStore())),
                            bundleId_, installedApps};
  std::vector<AdJsonFileData> fresh;
  for (std::size_t id = 0; id < downloaded.size(); ++id) {
    // From here to the commit there is no wait, so no picture routine can change the records
    // between being read and being replaced. A slot without a held cursor draws one: with 5
    // adverts the bound is 4, giving 0 to 3.
    MergedFeed merged = MergeFeed(downloaded[id], advertData, static_cast<int>(id), context,
                                  [](std::int32_t below) { return Random::Range(0, below); });
    if (merged.needsRefresh) needsRefresh[id] = true;
    fresh.push_back(std::move(merged.feed));
  }
  RewriteToHttps(fresh);
  // Pointers into the old records are invalid from here on, which is why the picture routine looks
  // its advert up again after its waits.
  advertData = std::move(fresh);
  // Comes after the commit, because a refresh reads advertData and would otherwise rotate and load
  // from the old records.
  for (std::size_t id = 0; id < needsRefresh.size(); ++id)
    if (needsRefresh[id]) RefreshActiveAdSlots(static_cast<int>(id), nullptr);
  RequestSave();
  LogDetail("IAS Done");
}

// ---------------------------------------------------------------------------------------------
// Pictures.

void IAS_Manager::DownloadAdTexture(int jsonFileId, int wantedSlotInt) {
  StartCoroutine(DownloadAdTextureRoutine(jsonFileId, wantedSlotInt));
}

Routine IAS_Manager::DownloadAdTextureRoutine(int jsonFileId, int wantedSlotInt) {
  // Loads the pictures of one slot one after the other, for the offsets 0 up to its preload depth.
  // Each advert goes through the same steps: find it, see whether its picture is current, then
  // load it from its cache file or the network, and announce it. Some failures skip one advert,
  // some start the routine again, and others end it.
  co_await NextFrame();
  const std::int32_t depth = PreloadDepth(maxOffsetAds, wantedSlotInt);
  const PictureCache cache(Application::persistentDataPath());
  // The advert of a letter in the data in force; looked up again after every wait, since a
  // committed download replaces the records.
  auto lookUp = [this, jsonFileId, wantedSlotInt](char16_t letter) -> AdData* {
    AdSlotData* slot = FindSlot(advertData, jsonFileId, wantedSlotInt);
    return slot && letter ? FindAdvert(*slot, letter) : nullptr;
  };
  // The depth is inclusive: a depth of 3 loads up to four adverts, and a depth of 0 loads one.
  for (int i = 0; i <= depth; ++i) {
    const AdJsonFileData* feed = FindFeed(advertData, jsonFileId);
    // Here the slot number doubles as a position that starts at 1, so slot 1 must be the first in
    // the feed's list.
    if (!feed || wantedSlotInt < 1 || static_cast<std::size_t>(wantedSlotInt) > feed->slotInts.size()) break;
    if (static_cast<std::size_t>(i) >= feed->slotInts[static_cast<std::size_t>(wantedSlotInt - 1)].advert.size()) break;
    const char16_t letter = GetSlotChar(jsonFileId, wantedSlotInt, i);
    AdData* ad = lookUp(letter);
    if (advancedLogging) {
      LogDetail("char was " + Letter(letter));
      LogDetail(fmt::format("i was {}", i));
      LogDetail(fmt::format("(char: {}) Load tex for {}", Letter(letter), ad ? ad->adUrl : std::string()));
    }
    if (!ad) {
      // No advert at this offset does not mean none at the next, so the loop goes on.
      co_await NextFrame();
      continue;
    }
    const std::string label = fmt::format("{}{}", wantedSlotInt, Letter(letter));
    // Copied, because the record may be replaced during the waits while the name is still needed
    // for the log.
    const std::string packageName = ad->packageName;
    // A loaded picture is out of date once the feed gives a later time: lastUpdated 100 against
    // newUpdateTime 200 loads it again.
    const bool upToDate = ad->isTextureReady && ad->lastUpdated >= ad->newUpdateTime;
    if (!upToDate && !ad->isSelf && ad->isActive) {
      std::string why;
      if (!CacheFileName(ad->fileName, &why)) {
        // The name comes from the feed: it never reaches the file system unless it is plainly
        // a file of the data directory.
        Report(fmt::format("IAS picture skipped for {} - unsafe cache file name: {}", label, why));
        co_await NextFrame();
        continue;
      }
      ad->isDownloading = true;
      // Takes the feed's time, not the clock's, so that the comparison above finds the two equal
      // next time.
      ad->lastUpdated = ad->newUpdateTime;
      co_await NextFrame();
      // A download committed during the wait may have removed the advert. The routine then ends,
      // since its view of the slot no longer holds.
      if (!(ad = lookUp(letter))) co_return;
      std::shared_ptr<const Texture2D> texture;
      if (ad->isTextureFileCached) {
        LogDetail(fmt::format("Starting ad download of {} {} (CACHED)", packageName, label));
        const std::optional<std::filesystem::path> path = cache.PathFor(ad->fileName, label);
        std::error_code ec;
        // A refused name is handled like a missing file. The error_code form of exists() reports
        // failure through `ec` and does not throw.
        if (!path || !std::filesystem::exists(*path, ec)) {
          Report("IAS saved cached image missing!");
          // The flag must be cleared before the restart: the new routine then takes the network
          // branch, where otherwise it would look for the same missing file again. The save keeps
          // the next start from looking for it too.
          ad->isTextureFileCached = false;
          RequestSave();
          co_await NextFrame();
          DownloadAdTexture(jsonFileId, wantedSlotInt);
          co_return;
        }
        LogDetail("Cached file exists for " + label);
        co_await NextFrame();
        if (!(ad = lookUp(letter))) co_return;
        PictureCache::Loaded loaded = cache.Load(ad->fileName, label);
        switch (loaded.status) {
          case PictureCache::LoadStatus::Loaded:
            break;
          case PictureCache::LoadStatus::Undecodable:
            // The damaged file is gone; the picture comes from the network instead.
            Report("IAS failed to decode cached file " + label + " - " + loaded.error);
            ad->isTextureFileCached = false;
            RequestSave();
            co_await NextFrame();
            DownloadAdTexture(jsonFileId, wantedSlotInt);
            co_return;
          // Unlike a damaged file, these cases do not start the routine again. With the flag
          // cleared, the next refresh of the slot downloads the picture.
          case PictureCache::LoadStatus::Missing:
          case PictureCache::LoadStatus::Unreadable:
          case PictureCache::LoadStatus::Unsafe:
            LogDetail("IAS Failed to load cached file " + label);
            Report("IAS failed to load cached file - " + (loaded.error.empty() ? std::string("missing") : loaded.error));
            ad->isTextureFileCached = false;
            RequestSave();
            co_return;
        }
        texture = std::move(loaded.texture);
        // The list holds a reference to the picture, and the advert finds it by index. This
        // routine only appends, so indexes given out earlier keep their meaning.
        advertTextures.push_back(texture);
        LogDetail("Ad texture added for " + label);
      } else {
        LogDetail(fmt::format("Starting ad download of {} {} (NOT CACHED)", packageName, label));
        WebRequests* web = WebRequests::Of(Engine::Current());
        if (!web) co_return;
        std::optional<WebResponse> answer;
        WebRequestOptions options = WebRequestOptions::OwnedBy(*this);
        options.timeoutSeconds = pictureTimeoutSeconds;
        options.maxBodyBytes = static_cast<std::size_t>(std::max(maxPictureBytes, 1));
        // The callback writes into this coroutine's frame. The address is made https here as well,
        // whatever form the record holds.
        WebRequest request = web->GetBytes(
            WithHttps(ad->imgUrl), [&answer](const WebResponse& r) { answer = r; }, options);
        co_await WaitUntil([&answer] { return answer.has_value(); });
        if (!(ad = lookUp(letter))) co_return;
        if (!answer->ok()) {
          Report("IAS image download error - " + answer->error);
          co_return;
        }
        // Decoded before it is stored, so bytes that are not a picture never become a cache file.
        DecodedPicture picture = DecodePicture(answer->bytes);
        if (picture) {
          advertTextures.push_back(picture.texture);
          std::string error;
          // A downloaded advert is marked ready only after its file has been stored; a failure
          // here ends the routine before that point.
          if (!cache.Store(ad->fileName, answer->bytes, error)) {
            Report("IAS failed to create cache file - " + error);
            co_return;
          }
          ad->isTextureFileCached = true;
          RequestSave();
        } else {
          // An error of this advert only: the slot's other pictures still load, and this one
          // is tried again at the slot's next rotation.
          Report("IAS image download error - the picture cannot be decoded: " + picture.error);
          ad->isDownloading = false;
        }
        // Stays null after a failed decode, so the block below does not mark the advert as ready.
        texture = std::move(picture.texture);
      }
      if (texture) {
        LogDetail("IAS done for " + label);
        ad->isDownloading = false;
        ad->isTextureReady = true;
        // The picture was appended just before without a wait in between, so it is the last one:
        // the third picture gets id 2.
        ad->adTextureId = static_cast<std::int32_t>(advertTextures.size()) - 1;
      }
    }
    LogDetail("Finished ad download of " + packageName);
    co_await NextFrame();
    // Sent for an advert that was already current or was not loaded as well, so a listener has to
    // ask IsAdReady for itself.
    OnIASImageDownloaded.Invoke();
    co_await NextFrame();
  }
}

// ---------------------------------------------------------------------------------------------
// Slots.

char16_t IAS_Manager::GetSlotChar(int jsonFileId, int wantedSlotInt, int offset,
                                  std::vector<AdJsonFileData>* customData) {
  // Gives the letter shown at an offset without moving the cursor. Returns 0 for an unknown slot,
  // and when the slot has too few distinct games.
  const AdSlotData* slot = FindSlot(customData ? *customData : advertData, jsonFileId, wantedSlotInt);
  if (!slot) return 0;
  // Custom data and negative offsets use the plain position, so this game, inactive adverts and
  // repeated packages are not passed over for them.
  const int position = WalkSlotPosition(*slot, offset, customData == nullptr && offset >= 0, slotIdDecimalOffset);
  if (advancedLogging) LogDetail(fmt::format("WantedSlotCharId: {}", position));
  // The count of distinct games matters only where the walk fell short of the offset.
  const bool countMatters = position >= 0 && position < offset - 1;
  // Passing `offset` as the count makes SlotCharFor's first test fail, so the letter is returned
  // and the sorting is saved. At offset 3, position 1 needs the real count, while position 2 does
  // not.
  return SlotCharFor(position, offset, countMatters ? GetUniqueUsableAdCount(jsonFileId, wantedSlotInt) : offset,
                     slotIdDecimalOffset);
}

int IAS_Manager::GetUniqueUsableAdCount(int jsonFileId, int wantedSlotInt) {
  const AdJsonFileData* feed = FindFeed(advertData, jsonFileId);
  // The slot number is used as a position that starts at 1; outside the list the count is 0.
  if (!feed || wantedSlotInt < 1 || static_cast<std::size_t>(wantedSlotInt) > feed->slotInts.size()) return 0;
  return UniqueUsableAdCount(feed->slotInts[static_cast<std::size_t>(wantedSlotInt - 1)]);
}

// Moves the slot on by one advert and loads the pictures that follow. A blacklisted slot does
// neither, and with custom data the cursor stays where it is.
void IAS_Manager::IncSlotChar(int jsonFileId, int wantedSlotInt, std::vector<AdJsonFileData>* customData) {
  if (std::find(blacklistedSlots.begin(), blacklistedSlots.end(), wantedSlotInt) != blacklistedSlots.end()) return;
  if (!customData) {
    const char16_t c = GetSlotChar(jsonFileId, wantedSlotInt, 0);
    // The advert shown so far becomes the cursor, so offset 0 now means the one after it. With
    // four usable adverts of different games and cursor 0, offset 0 is 'b'; the cursor becomes 98
    // - 97 = 1, and offset 0 is then 'c'.
    if (AdSlotData* slot = FindSlot(advertData, jsonFileId, wantedSlotInt)) slot->lastSlotId = c - slotIdDecimalOffset;
    if (advancedLogging) LogDetail("Last char was " + Letter(c));
  }
  DownloadAdTexture(jsonFileId, wantedSlotInt);
}

// The result points into the records and is good only until the next committed download. It is
// null when the offset has no advert.
AdData* IAS_Manager::GetAdData(int jsonFileId, int wantedSlotInt, int offset,
                               std::vector<AdJsonFileData>* customData) {
  const char16_t c = GetSlotChar(jsonFileId, wantedSlotInt, offset, customData);
  if (!c) return nullptr;
  AdSlotData* slot = FindSlot(customData ? *customData : advertData, jsonFileId, wantedSlotInt);
  return slot ? FindAdvert(*slot, c) : nullptr;
}

void IAS_Manager::RefreshActiveAdSlots() {
  for (int id = 0; FindFeed(advertData, id); ++id) RefreshActiveAdSlots(id, nullptr);
}

// Counts up from slot 1 and ends at the first number not found, so slot numbers must follow on
// without a gap: with 1, 2 and 4, slot 4 is not refreshed.
void IAS_Manager::RefreshActiveAdSlots(int jsonFileId, std::vector<AdJsonFileData>* customData) {
  for (int slot = 1; FindSlot(customData ? *customData : advertData, jsonFileId, slot); ++slot)
    RefreshBanners(jsonFileId, slot, false, customData);
}

void IAS_Manager::RefreshBanners(int jsonFileId, int wantedSlotInt, bool forceChangeActive,
                                 std::vector<AdJsonFileData>* customData) {
  IAS_Manager* m = Active();
  // Does nothing before start-up has found a feed, or on a store without one.
  if (!m) return;
  if (FindSlot(customData ? *customData : m->advertData, jsonFileId, wantedSlotInt)) {
    if (m->advancedLogging)
      m->LogDetail(fmt::format("Refreshing banners for jsonFileId:{}, wantedSlotInt: {} has custom data? {}",
                               jsonFileId, wantedSlotInt, customData ? "YES" : "NO"));
    m->IncSlotChar(jsonFileId, wantedSlotInt, customData);
    // Comes after the rotation, so that widgets asking again in their handlers get the new advert.
    if (forceChangeActive) OnForceChangeWanted.Invoke();
  } else if (m->advancedLogging) {
    m->LogDetail(fmt::format("Refresh failed, blacklisted? Slot {}", wantedSlotInt));
  }
}

// ---------------------------------------------------------------------------------------------
// Queries, impressions and clicks.

bool IAS_Manager::IsAdReady(int jsonFileId, int wantedSlotInt, int offset) {
  IAS_Manager* m = Active();
  const AdData* ad = m ? m->GetAdData(jsonFileId, wantedSlotInt, offset) : nullptr;
  // The ready flag alone is not enough; the id must also lie inside this run's picture list, as
  // GetAdTexture reads it by index.
  return ad && ad->isTextureReady && ad->adTextureId >= 0 &&
         static_cast<std::size_t>(ad->adTextureId) < m->advertTextures.size();
}

std::shared_ptr<const Texture2D> IAS_Manager::GetAdTexture(int jsonFileId, int wantedSlotInt, int offset) {
  IAS_Manager* m = Active();
  const AdData* ad = m ? m->GetAdData(jsonFileId, wantedSlotInt, offset) : nullptr;
  if (!ad || ad->adTextureId < 0 || static_cast<std::size_t>(ad->adTextureId) >= m->advertTextures.size())
    return nullptr;
  // The shared pointer keeps the picture alive for the caller, apart from the manager's own list.
  return m->advertTextures[static_cast<std::size_t>(ad->adTextureId)];
}

std::string IAS_Manager::GetAdURL(int jsonFileId, int wantedSlotInt, int offset) {
  IAS_Manager* m = Active();
  const AdData* ad = m ? m->GetAdData(jsonFileId, wantedSlotInt, offset) : nullptr;
  return ad ? ad->adUrl : std::string();
}

std::string IAS_Manager::GetAdPackageName(int jsonFileId, int wantedSlotInt, int offset) {
  IAS_Manager* m = Active();
  const AdData* ad = m ? m->GetAdData(jsonFileId, wantedSlotInt, offset) : nullptr;
  return ad ? ad->packageName : std::string();
}

namespace {
void SendAdvertEvent(const char* event, const std::string& bundleId, const std::string& packageName,
                     bool isBackscreen) {
  // The 27 leaves room for the suffix: with the 12 characters of "(backscreen)" the parameter
  // comes to 39, within the 40 to which the package name is cut.
  const std::string parameter =
      FirebaseAnalyticsManager::CutUtf8(bundleId, 27) + (isBackscreen ? "(backscreen)" : "(main)");
  FirebaseAnalyticsManager::LogEvent(event, parameter, FirebaseAnalyticsManager::CutUtf8(packageName, 40));
}
}  // namespace

void IAS_Manager::OnImpression(const std::string& packageName, bool isBackscreen) {
  IAS_Manager* m = Active();
  // Without an active manager, or with impressions switched off, the call is silently ignored.
  if (m && m->logAdImpressions) SendAdvertEvent("ias_impression", m->bundleId_, packageName, isBackscreen);
}

void IAS_Manager::OnClick(const std::string& packageName, bool isBackscreen) {
  IAS_Manager* m = Active();
  if (m && m->logAdClicks) SendAdvertEvent("ias_click", m->bundleId_, packageName, isBackscreen);
}

// The caller has built the text before the switch is tested here, so costlier messages are put
// behind a test of advancedLogging at the call.
void IAS_Manager::LogDetail(const std::string& text) const {
  if (advancedLogging) Debug::Log(text);
}

void IAS_Manager::LogDetailError(const std::string& text) const {
  if (advancedLogging) Debug::LogError(text);
}

void IAS_Manager::Reflect(FieldVisitor& v) {
  v.Field("internalScriptVersion", internalScriptVersion);
  v.Field("platform", platform);
  v.Field("slotIdDecimalOffset", slotIdDecimalOffset);
  v.Field("advancedLogging", advancedLogging);
  v.Field("maxOffsetAds", maxOffsetAds);
  v.Field("logAdImpressions", logAdImpressions);
  v.Field("logAdClicks", logAdClicks);
  v.Field("blacklistedSlots", blacklistedSlots);
  v.Field("studioServer", studioServer);
  v.Field("siblingServer", siblingServer);
  v.Field("studioPackagePrefix", studioPackagePrefix);
  v.Field("siblingPackagePrefix", siblingPackagePrefix);
  v.Field("feedTimeoutSeconds", feedTimeoutSeconds);
  v.Field("maxFeedBytes", maxFeedBytes);
  v.Field("pictureTimeoutSeconds", pictureTimeoutSeconds);
  v.Field("maxPictureBytes", maxPictureBytes);
  // Readings for tools.
  v.Field("bundleId", bundleId_);
  v.Field("appVersion", appVersion_);
  v.Field("storeSupportsIAS", storeSupportsIAS_);
  v.Field("jsonUrls", jsonUrls);
  v.Field("installedApps", installedApps);
  v.Field("advertData", advertData);
  // A copy of the size, so a visitor that writes to it does not touch the picture list.
  int pictures = static_cast<int>(advertTextures.size());
  v.Field("advertTextureCount", pictures);
  v.Field("framesUntilIASSave", framesUntilIASSave);
  v.Field("hasQuitForceSaveBeenCalled", hasQuitForceSaveBeenCalled);
}

// ---------------------------------------------------------------------------------------------
// The widget.

void IAS_Handler::Awake() { selfTexture = gameObject().GetComponent<UITexture>(); }

void IAS_Handler::OnEnable() {
  IAS_Manager::OnIASImageDownloaded.Subscribe([this] { OnImageDownloaded(); }, this);
  IAS_Manager::OnForceChangeWanted.Subscribe([this] { OnForceChange(); }, this);
  // The picture may have loaded before this widget was enabled, and then no event need follow, so
  // it is asked for at once.
  SetupTexture();
}

void IAS_Handler::OnDisable() {
  IAS_Manager::OnIASImageDownloaded.UnsubscribeOwner(this);
  IAS_Manager::OnForceChangeWanted.UnsubscribeOwner(this);
}

// Unsubscribes once more, since the lambdas hold `this` and must not be called after the widget is
// gone.
void IAS_Handler::OnDestroy() { OnDisable(); }

// Assigns a picture once and keeps it until a forced change. Until the advert is ready the call
// has no effect, and the next image event tries again.
void IAS_Handler::SetupTexture() {
  if (isTextureAssigned || !IAS_Manager::IsAdReady(jsonFileId, adTypeId, adOffset)) return;
  std::shared_ptr<const Texture2D> texture = IAS_Manager::GetAdTexture(jsonFileId, adTypeId, adOffset);
  // Address and package name are kept along with the picture, so a tap opens the advert on show
  // even after the slot has rotated.
  activeUrl = IAS_Manager::GetAdURL(jsonFileId, adTypeId, adOffset);
  activePackageName = IAS_Manager::GetAdPackageName(jsonFileId, adTypeId, adOffset);
  if (UITexture* widget = selfTexture.get()) widget->mainTexture = std::move(texture);
  isTextureAssigned = true;
  // Sent once for each assignment, not for each image event. An offset other than 0 counts as the
  // back screen.
  IAS_Manager::OnImpression(activePackageName, adOffset != 0);
}

void IAS_Handler::OnImageDownloaded() { SetupTexture(); }

void IAS_Handler::OnForceChange() {
  // Only the flag is cleared. When the new advert is not ready yet, the old picture and its
  // address stay in use together.
  isTextureAssigned = false;
  SetupTexture();
}

void IAS_Handler::OnClick() {
  // A touch with more than one finger is not taken as a tap.
  if (Input::touchCount() > 1) return;
  if (!selfTexture || activeUrl.empty()) return;
  // Logged before the address is opened, because opening it may put this app in the background.
  IAS_Manager::OnClick(activePackageName, adOffset != 0);
  Application::OpenURL(activeUrl);
}

// Being selected counts as a tap, while losing the selection does nothing.
void IAS_Handler::OnSelect(bool selected) {
  if (selected) OnClick();
}

void IAS_Handler::Reflect(FieldVisitor& v) {
  v.Field("jsonFileId", jsonFileId);
  v.Field("adTypeId", adTypeId);
  v.Field("adOffset", adOffset);
  v.Field("selfTexture", selfTexture);
  v.Field("activeUrl", activeUrl);
  v.Field("activePackageName", activePackageName);
  v.Field("isTextureAssigned", isTextureAssigned);
}

void IAS_Handler::Describe(TypeBuilder<IAS_Handler>& b) {
  b.Method("OnClick", &IAS_Handler::OnClick);
  b.Method("OnSelect", &IAS_Handler::OnSelect);
}

}  // namespace tg
