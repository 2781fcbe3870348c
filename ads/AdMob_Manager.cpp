/*
 * Runs the app's interstitial, banner, rewarded and rewarded interstitial adverts through the
 * mobile ads SDK. Awake sizes the per-slot state from the platform's unit ids, Start asks the SDK
 * to initialise, and a coroutine then marks the manager initialised and preloads. A load call sets
 * slot flags and posts the network call; the advert's reports may come on other threads, where
 * handlers change slot flags and post the public event and any follow-up to the main thread.
 * Reports are checked against the slot's generation number, so those of a replaced advert are
 * dropped. A failed load goes to a retry routine, which picks the next floor (unit id) and loads
 * again.
 */
#include "ads/AdMob_Manager.h"

#include <fmt/format.h>

#include "ads/AdRequestBuilder.h"
#include "ads/AdRetry.h"
#include "engine/Application.h"
#include "engine/Log.h"
#include "engine/MainThreadQueue.h"
#include "engine/Time.h"
#include "engine/persist/Preferences.h"
#include "services/FirebaseAnalyticsManager.h"
#include "services/FirebaseManager.h"
#include "services/JarLoader.h"
#include "services/ServiceInstance.h"

namespace sdk::ads {
// The unnamed parameter only selects the overload. The numbers must match the enum's values, since
// PositionName looks a position up by its integer value.
const engine::EnumInfo& EnumInfoOf(AdPosition) {
  static const engine::EnumInfo info{"AdPosition",
                                     {{0, "Top"}, {1, "Bottom"}, {2, "TopLeft"}, {3, "TopRight"}, {4, "BottomLeft"},
                                      {5, "BottomRight"}, {6, "Center"}}};
  return info;
}
}  // namespace sdk::ads

namespace tg {

ENGINE_DEFINE_TYPE(AdMob_Manager)

namespace ads = sdk::ads;

const EnumInfo& EnumInfoOf(BannerSizeType) {
  static const EnumInfo info{"BannerSizeType",
                             {{0, "NONE"}, {1, "SMARTBANNER"}, {2, "BANNER"}, {3, "LEADERBOARD"}, {4, "MEDIUMRECTANGLE"}}};
  return info;
}
const EnumInfo& EnumInfoOf(RuntimePlatform) {
  static const EnumInfo info{"RuntimePlatform", {{0, "Android"}, {1, "IPhone"}, {2, "DesktopEditor"}, {3, "Other"}}};
  return info;
}

void IntVector2::Reflect(FieldVisitor& v) {
  v.Field("x", x);
  v.Field("y", y);
}
void AdFloorIDs::Reflect(FieldVisitor& v) { v.Field("floorId", floorId); }
// In the FloorData lists the outer index is the slot id and the inner one the floor, so their
// lengths decide how many slots Awake creates. Of the flat id lists, bannerId supplies the probe
// unit in GetPixelToPointFactor.
void PlatformAdData::Reflect(FieldVisitor& v) {
  v.Field("appId", appId);
  v.Field("interstitialFloorData", interstitialFloorData);
  v.Field("bannerFloorData", bannerFloorData);
  v.Field("rewardFloorData", rewardFloorData);
  v.Field("rewardedInterstitialFloorData", rewardedInterstitialFloorData);
  v.Field("interstitialId", interstitialId);
  v.Field("bannerId", bannerId);
  v.Field("rewardId", rewardId);
  v.Field("rewardedInterstitialId", rewardedInterstitialId);
  v.Field("tagForChildDirectedTreatment", tagForChildDirectedTreatment);
  v.Field("testDeviceIds", testDeviceIds);
}
void PlatformData::Reflect(FieldVisitor& v) {
  v.Field("AndroidAdData", AndroidAdData);
  v.Field("IosAdData", IosAdData);
}

// The result points into this object, so it stays good only while the PlatformData does. The
// editor shares Android's ids. An unknown platform logs an error and gives null, which Awake turns
// into zero slots for each format.
const PlatformAdData* PlatformData::GetActive(RuntimePlatform platform) const {
  switch (platform) {
    case RuntimePlatform::Android:
    case RuntimePlatform::DesktopEditor: return &AndroidAdData;
    case RuntimePlatform::IPhone: return &IosAdData;
    case RuntimePlatform::Other: break;
  }
  Debug::LogError("Unknown runtime platform! We don't know which admob ids to use!");
  return nullptr;
}

Ref<AdMob_Manager> AdMob_Manager::instance;
// Must be set before the first GetPlatformAdData call, which Awake makes: the choice of platform
// data is cached there and a later change has no effect.
RuntimePlatform AdMob_Manager::runtimePlatform = RuntimePlatform::Android;
// The events are static, so subscribers outlive any one manager until they leave or ResetStatics
// clears them. This first event is raised on the thread the network calls back on; the others are
// raised from main-thread steps.
AdEvent<const InitializationStatus&> AdMob_Manager::OnInitializationComplete;
AdEvent<> AdMob_Manager::OnAdMobReady;
AdEvent<> AdMob_Manager::OnInterstitialAdReady;
AdEvent<> AdMob_Manager::OnInterstitialAdShown;
AdEvent<> AdMob_Manager::OnInterstitialAdClosed;
AdEvent<const LoadAdError&> AdMob_Manager::OnInterstitialAdFailedToLoad;
AdEvent<> AdMob_Manager::OnBannerAdReady;
AdEvent<> AdMob_Manager::OnBannerAdShown;
AdEvent<> AdMob_Manager::OnBannerAdClosed;
AdEvent<const LoadAdError&> AdMob_Manager::OnBannerAdFailedToLoad;
AdEvent<> AdMob_Manager::OnRewardAdReady;
AdEvent<> AdMob_Manager::OnRewardAdShown;
AdEvent<const Reward&> AdMob_Manager::OnRewardAdRewarded;
AdEvent<> AdMob_Manager::OnRewardAdClosed;
AdEvent<const AdError&> AdMob_Manager::OnRewardAdFailedToShow;
AdEvent<const LoadAdError&> AdMob_Manager::OnRewardAdFailedToLoad;
AdEvent<> AdMob_Manager::OnRewardedInterstitialAdReady;
AdEvent<> AdMob_Manager::OnRewardedInterstitialAdShown;
AdEvent<const Reward&> AdMob_Manager::OnRewardedInterstitialAdRewarded;
AdEvent<> AdMob_Manager::OnRewardedInterstitialAdClosed;
AdEvent<const AdError&> AdMob_Manager::OnRewardedInterstitialAdFailedToShow;
AdEvent<const LoadAdError&> AdMob_Manager::OnRewardedInterstitialAdFailedToLoad;

namespace {
// The four keys hold 0 or 1, and a missing key reads as 0. Renaming one would therefore silently
// forget what was stored on the device.
constexpr const char* kPersonalisationKey = "personalisation_granted";
constexpr const char* kMatureUserKey = "mature_user";
constexpr const char* kTesterKey = "admob_tester";
constexpr const char* kAdsRemovedKey = "admob_ads_removed";
// Seconds of real time between the closing of a rewarded advert and the loading of its successor.
constexpr float kRewardReloadDelay = 5;
// Frames between posting the destruction of a banner and loading its replacement.
constexpr int kBannerReloadFrames = 10;
// Seconds the wait screen may stay up after the show has been posted without a closed event
// arriving.
constexpr float kWaitScreenTimeout = 3;
// Frames granted to each adapter in turn, so four adapters that never become ready hold
// initialisation up by 4 x 5 = 20 frames, plus the one extra frame at the end.
constexpr int kAdapterWaitFrames = 5;

const char* B(bool b) { return b ? "True" : "False"; }

std::string SizeText(const AdSize& size) {
  switch (size.AdType()) {
    case AdSize::Type::SmartBanner: return "SmartBanner";
    case AdSize::Type::AnchoredAdaptive: return "AnchoredAdaptive";
    case AdSize::Type::Standard: break;
  }
  return fmt::format("{}x{}", size.Width(), size.Height());
}

std::string PositionName(AdPosition position) {
  return std::string(ads::EnumInfoOf(position).NameOf(static_cast<int>(position)));
}

// A pending slot already has an advert on its way, waiting or on screen, and the load methods then
// keep it instead of requesting another. wantedVisible plays no part: a wish to show does not make
// a slot busy.
bool SlotPending(const AdFormatSlots& s, int id) { return s.isLoading.at(id) || s.isReady.at(id) || s.isVisible.at(id); }

// Valid ids run from 0 to count() - 1, so a format without slots has no valid id at all.
bool ValidSlot(const AdFormatSlots& s, int id) { return id >= 0 && static_cast<std::size_t>(id) < s.count(); }

// Gives null for an id out of range as well as for an empty slot. The pointer does not own the
// advert, so use it within the call; work that is posted must hold a copy of the shared_ptr
// instead.
template <class T> T* At(std::vector<std::shared_ptr<T>>& v, int id) {
  return id >= 0 && static_cast<std::size_t>(id) < v.size() ? v[static_cast<std::size_t>(id)].get() : nullptr;
}

float SecondsSinceStartup() { return static_cast<float>(Time::realtimeSinceStartup()); }

// The order matters: RetryRoutine indexes its table of log texts with these values.
enum class Format { Interstitial, Banner, Reward, RewardedInt };
}  // namespace

// The subscriptions each slot holds on its current advert object.
struct HandlerIds {
  // Zero stands for no subscription. A format fills in only the reports its advert object offers;
  // a banner, for example, leaves reward and failedToShow at 0.
  ads::Event<>::Id loaded = 0, failedToLoad = 0, opening = 0, closed = 0, reward = 0, failedToShow = 0;
};

// Holds the manager's handlers, coroutines and posting helpers, and works on the manager's private
// fields through `m`. Handlers that run on network threads carry the Impl pointer but use it only
// inside the steps they post, where the life token guards it. That is why the helpers they call
// directly are static.
struct AdMob_Manager::Impl {
  explicit Impl(AdMob_Manager& manager) : m(manager) {}
  AdMob_Manager& m;
  // Copied in Awake once this instance has claimed its role. Each Poster takes its own copy, so
  // one made before Awake would carry a null token.
  std::shared_ptr<const LifeToken> token;
  std::vector<HandlerIds> intHandlers, bannerHandlers, rewardHandlers, rewardedIntHandlers;
  // A retry routine waits for the slot: later failures join it rather than start another.
  std::vector<bool> intRetry, bannerRetry, rewardRetry, rewardedIntRetry;
  // Non-zero while a wait screen still has to be taken down. TakeDownWaitScreen uses it as its
  // guard, so the closed event and the timeout cannot both do the work.
  AdSubscriptionId waitScreenTakeDown = 0;

  // ---- plumbing ----
  /// Posts to the main thread under the manager's life token. The network's threads hold a copy
  /// of it and nothing else of the manager, so a report racing with the manager's end is dropped.
  struct Poster {
    std::shared_ptr<const LifeToken> token;
    void operator()(std::function<void()> action) const { MainThreadQueue::Post(token, std::move(action)); }
  };
  // Returned by value so that each handler keeps its own token and need not reach into the Impl
  // from a network thread.
  Poster ToMain() const { return {token}; }
  void Post(std::function<void()> action) const { MainThreadQueue::Post(token, std::move(action)); }
  void Dbg(const std::string& text) const {
    if (m.debugLogging) Debug::Log("AdMob Debug - " + text);
  }
  void DbgError(const std::string& text) const {
    if (m.debugLogging) Debug::LogError("AdMob Debug - " + text);
  }
  // The rewarded formats test this one, so they go on working after the player has had adverts
  // removed.
  bool Usable() const { return m.enableAdMob && m.isAdMobInitialized(); }
  // Interstitials test this one, which adds the removal. Banners use neither: their load methods
  // check enableAdMob and adsRemoved_ themselves, because a banner request made before
  // initialisation still has to be recorded.
  bool Blocked() const { return !m.enableAdMob || !m.isAdMobInitialized() || m.adsRemoved_; }

  // Called from the posted load step, not when the load is asked for, so a consent change made in
  // between is still picked up. It reads plain manager fields and must stay on the main thread.
  // Without platform data the child-directed tag and the test devices keep the defaults of the
  // settings type.
  ads::AdRequest BuildRequest() const {
    AdRequestSettings settings;
    settings.personalisationGranted = m.isGrantedPersonalisation_;
    settings.testMode = m.enableTestMode;
    if (const PlatformAdData* data = m.cachedPlatformDataRef_) {
      settings.childDirected = data->tagForChildDirectedTreatment;
      settings.testDeviceIds = data->testDeviceIds;
    }
    if (FirebaseManager::instance) settings.userId = FirebaseManager::instance->persistantUserId();
    return BuildAdRequest(settings);
  }

  // Null when there is no platform data; UnitId then yields an empty id.
  const std::vector<AdFloorIDs>* FloorData(Format f) const {
    const PlatformAdData* data = m.cachedPlatformDataRef_;
    if (!data) return nullptr;
    switch (f) {
      case Format::Interstitial: return &data->interstitialFloorData;
      case Format::Banner: return &data->bannerFloorData;
      case Format::Reward: return &data->rewardFloorData;
      case Format::RewardedInt: return &data->rewardedInterstitialFloorData;
    }
    return nullptr;
  }
  // The last format falls out of the switch so that every path returns a reference. Awake replaces
  // the slot objects, so network handlers hold a shared_ptr copy rather than a reference from
  // here.
  AdFormatSlots& Slots(Format f) const {
    switch (f) {
      case Format::Interstitial: return *m.ints_;
      case Format::Banner: return *m.banners_;
      case Format::Reward: return *m.rewards_;
      case Format::RewardedInt: break;
    }
    return *m.rewardedInts_;
  }
  // One entry per slot, giving the number of unit ids in that slot's group. Awake fills it
  // alongside the slots.
  const std::vector<int>& Floors(Format f) const {
    switch (f) {
      case Format::Interstitial: return m.intFloors_;
      case Format::Banner: return m.bannerFloors_;
      case Format::Reward: return m.rewardFloors_;
      case Format::RewardedInt: break;
    }
    return m.rewardedIntFloors_;
  }
  // Main thread only: neighbouring flags of a vector<bool> share storage, so writing two slots
  // from two threads would be a data race.
  std::vector<bool>& RetryPending(Format f) {
    switch (f) {
      case Format::Interstitial: return intRetry;
      case Format::Banner: return bannerRetry;
      case Format::Reward: return rewardRetry;
      case Format::RewardedInt: break;
    }
    return rewardedIntRetry;
  }

  /// The unit id at the format's wanted floor of the slot's group. The wanted floor is shared by
  /// the format's slots, so it may lie past the end of a shorter group: that group starts again
  /// from its first floor rather than read past its end.
  std::string UnitId(Format f, int id) const {
    const std::vector<AdFloorIDs>* groups = FloorData(f);
    if (!groups || id < 0 || static_cast<std::size_t>(id) >= groups->size()) return {};
    const std::vector<std::string>& floors = (*groups)[static_cast<std::size_t>(id)].floorId;
    if (floors.empty()) return {};
    int floor = Slots(f).wantedFloorId.load();
    // Take a wanted floor of 2, one group with three ids and another with one. The first group
    // uses its id 2, the second falls back to its id 0, and the shared wantedFloorId stays 2 for
    // the other slots.
    if (floor < 0 || static_cast<std::size_t>(floor) >= floors.size()) floor = 0;
    return floors[static_cast<std::size_t>(floor)];
  }

  /// The forced load of the rewarded formats (a show on a slot not ready, the delayed reload):
  /// nothing without a unit id at the wanted floor; with `forced` the load itself does not show,
  /// but the slot is left wanted visible as asked, so the advert shows when it arrives.
  template <class Load> void ForcedLoad(Format f, bool displayImmediately, int id, bool forced, Load load) {
    if (!Usable()) return;
    if (Slots(f).count() == 0 || UnitId(f, id).empty()) return;
    if (!forced) {
      load(displayImmediately);
      return;
    }
    // The order is needed. The load writes its own argument, false, into wantedVisible, so the
    // asked value has to be set afterwards. The loaded step reads the flag later on the main
    // thread and so sees the final value.
    load(false);
    Slots(f).wantedVisible.Set(id, displayImmediately);
  }

  /// The common start of the rewarded formats' shows: the slot becomes wanted visible; a slot on
  /// screen needs nothing more, and one not ready is loaded (the loaded handler shows it). True
  /// when the caller should hand the ready advert to the network.
  template <class ForcedLoad> bool ShowReady(Format f, int id, const char* line, ForcedLoad forcedLoad) {
    AdFormatSlots& slots = Slots(f);
    if (!Usable() || slots.count() == 0) return false;
    Dbg(line);
    // Set before the state checks, so the wish survives even when the advert cannot be shown yet.
    slots.wantedVisible.Set(id, true);
    if (slots.isVisible.at(id)) return false;
    // A slot that is still loading comes here too. The plain load finds it pending and returns,
    // and ForcedLoad then leaves wantedVisible as asked, so the advert on its way is shown on
    // arrival.
    if (!slots.isReady.at(id)) {
      forcedLoad();
      return false;
    }
    return true;
  }

  // Resets the four state flags but not the generation, the retry count or the wanted floor.
  // DestroyBannerAd raises the generation itself to cut off late reports.
  static void ClearFlags(AdFormatSlots& slots, int id) {
    slots.isReady.Set(id, false);
    slots.isLoading.Set(id, false);
    slots.isVisible.Set(id, false);
    slots.wantedVisible.Set(id, false);
  }

  // ---- what the network's threads may do: flags, then posts ----

  /// The first-load analytics event of a format, once per process.
  static void FirstLoad(const Poster& toMain, AdFormatSlots& slots, const char* label) {
    // The exchange tests and sets in one step, so two slots that load at the same moment on
    // different threads log one event between them. `label` is kept as a bare pointer until the
    // posted step runs and must therefore be a string literal or live as long.
    if (slots.hasLoadedAny.exchange(true)) return;
    toMain([label] { FirebaseAnalyticsManager::LogEvent("admob_ttl", label, SecondsSinceStartup()); });
  }
  // Ready is set before loading is cleared, so the slot does not look idle in between and let a
  // load on the main thread start a second advert. The floor is shared by the format: one slot's
  // success sends the next load of every slot back to floor 0.
  static void MarkLoaded(AdFormatSlots& slots, int id) {
    slots.isReady.Set(id, true);
    slots.isLoading.Set(id, false);
    slots.attemptedRetries.Set(id, 0);
    slots.wantedFloorId.store(0);
  }
  /// A failure's follow-ups: the public event with its log lines, the analytics event, then the
  /// retry attempt, each a main-thread step in that order.
  static void PostFailure(const Poster& toMain, Impl* impl, Format f, int id, std::function<void()> raise,
                          std::string category, int code) {
    // `raise` must own what it uses, since it runs after the network's callback has returned; the
    // callers capture the error by value.
    toMain([raise = std::move(raise), category = std::move(category), code] {
      raise();
      FirebaseAnalyticsManager::LogEvent(category, "error", static_cast<std::int32_t>(code));
    });
    // Posted separately and second, so subscribers have heard of the failure before a retry is
    // considered. `impl` is only passed along here and is first used inside the step.
    toMain([impl, f, id] { impl->RetryAttempt(f, id); });
  }

  // ---- retry waterfall ----
  void RetryAttempt(Format f, int id) {
    AdFormatSlots& slots = Slots(f);
    if (!ValidSlot(slots, id)) return;
    bool reachable = Application::internetReachability() != NetworkReachability::NotReachable;
    // MarkLoaded sets attemptedRetries back to 0, so the count compared with the maximum covers
    // the time since the slot's last successful load.
    if (!RetryAllowed(reachable, slots.attemptedRetries.at(id), m.maxAutomaticAdLoadRetries)) return;
    std::vector<bool>& pending = RetryPending(f);
    if (pending[static_cast<std::size_t>(id)]) return;
    // Set before the routine starts. If the routine ends at its first check, its done() must find
    // the flag already set; setting it afterwards would leave the slot marked as retrying and
    // block later attempts.
    pending[static_cast<std::size_t>(id)] = true;
    m.StartCoroutine(RetryRoutine(f, id));
  }

  Routine RetryRoutine(Format f, int id) {
    auto done = [this, f, id] { RetryPending(f)[static_cast<std::size_t>(id)] = false; };
    // Matches the split between Blocked and Usable: removing adverts stops the retries of
    // interstitials and banners but not of the two rewarded formats.
    bool honoursRemoval = f == Format::Interstitial || f == Format::Banner;
    if (!Usable() || (honoursRemoval && m.adsRemoved_)) {
      // Each way out must clear the flag, or RetryAttempt would turn down all later failures of
      // this slot.
      done();
      co_return;
    }
    AdFormatSlots& slots = Slots(f);
    const std::vector<int>& floors = Floors(f);
    const int floorCount = static_cast<std::size_t>(id) < floors.size() ? floors[static_cast<std::size_t>(id)] : 0;
    // Only the delay of this first plan is used. The floor and the passes are worked out again
    // after the wait.
    float delay =
        PlanRetry(slots.attemptedRetries.at(id), slots.wantedFloorId.load(), floorCount, m.timeBetweenAdLoadRetry)
            .delaySeconds;
    if (delay > 0) {
      // Same order as Format, whose value is the index.
      static const char* const kClosing[] = {" seconds to retry interstitial ad loading..",
                                             " seconds to retry banner ad loading..",
                                             " seconds to retry reward ad loading..",
                                             " seconds to retry rewarded interstitial ad loading.."};
      Dbg(fmt::format("Waiting {}{}", delay, kClosing[static_cast<int>(f)]));
      co_await WaitForSecondsRealtime(delay);
    }
    // The floor moves on from where the format stands now: a load of another slot may have
    // changed it during the wait.
    RetryStep step = PlanRetry(slots.attemptedRetries.at(id), slots.wantedFloorId.load(), floorCount, 0);
    slots.wantedFloorId.store(step.nextFloor);
    slots.attemptedRetries.Set(id, step.nextPasses);
    // Cleared before the load is posted, so that if this load fails too, its RetryAttempt can
    // start the next routine.
    done();
    switch (f) {
      case Format::Interstitial:
        // wantedVisible is read when the posted step runs, so a show or a cancel made during the
        // wait still counts.
        Post([this, id] { m.LoadInterstitialAd(m.ints_->wantedVisible.at(id), true, id); });
        break;
      case Format::Reward: Post([this, id] { m.LoadRewardAd(m.rewards_->wantedVisible.at(id), id); }); break;
      case Format::RewardedInt:
        Post([this, id] { m.LoadRewardedInterstitialAd(m.rewardedInts_->wantedVisible.at(id), id); });
        break;
      case Format::Banner: {
        auto idx = static_cast<std::size_t>(id);
        // A banner retry repeats the size and place that SetUpBanner remembered. Without both
        // there is nothing to repeat.
        if (!m.bannerInMemorySize_[idx] || !m.bannerInMemoryPosition_[idx]) co_return;
        Post([this, id, idx] {
          if (!m.bannerInMemorySize_[idx] || !m.bannerInMemoryPosition_[idx]) return;
          // Read before the load. LoadBannerAd makes this slot the active one if it is not, and
          // that switch hides every banner and clears its wanted flag.
          bool wanted = m.banners_->wantedVisible.at(id);
          if (m.bannerInMemoryUseXYPosition_[idx])
            m.LoadBannerAd(*m.bannerInMemorySize_[idx], m.bannerInMemoryPositionXY_[idx].x,
                           m.bannerInMemoryPositionXY_[idx].y, wanted, id);
          else
            m.LoadBannerAd(*m.bannerInMemorySize_[idx], *m.bannerInMemoryPosition_[idx], wanted, id);
        });
        break;
      }
    }
  }

  // ---- initialisation ----
  Routine CompleteInitialisation(InitializationStatus status) {
    Dbg("AdMob Initialization Complete!");
    // `status` is taken by value because the loop suspends: a reference to the caller's object
    // would dangle once the step that started the coroutine had returned.
    for (const auto& [name, adapter] : status.GetAdapterStatusMap()) {
      Dbg("=======================================");
      Dbg("AdMob Adapter: " + name);
      Dbg(adapter.Description());
      int waited = 0;
      // The state is asked for again each frame. An adapter that is ready at once costs no frame,
      // and one that never gets ready is logged and passed over, so it cannot block the adverts
      // for good.
      while (adapter.InitializationState() != ads::AdapterState::Ready && waited < kAdapterWaitFrames) {
        co_await NextFrame();
        ++waited;
      }
      if (adapter.InitializationState() != ads::AdapterState::Ready)
        Debug::LogError(fmt::format("Waited {} frames but {} never became ready..", waited, name));
      else
        Dbg(fmt::format("Waited {} frames until {} was ready!", waited, name));
      if (m.debugLogging) Debug::Log("=======================================");
    }
    co_await NextFrame();
    // Must come before the event and the loads below. The load methods test this flag, and a
    // subscriber of OnAdMobReady may well load an advert from inside its handler.
    m.SetIsAdMobInitialized(true);
    FirebaseAnalyticsManager::LogEvent("admob_ttl", "init_full", SecondsSinceStartup());
    ads::MobileAds::SetiOSAppPauseOnBackground(true);
    OnAdMobReady.Invoke();
    // The rewarded formats are preloaded even when adverts have been removed. A slot that a
    // subscriber has just filled is pending, so this call leaves it alone.
    for (int i = 0; i < m.totalRewardSlots(); ++i) m.LoadRewardAd(false, i);
    for (int i = 0; i < m.totalRewardedIntSlots(); ++i) m.LoadRewardedInterstitialAd(false, i);
    if (!m.adsRemoved_) {
      // A subscriber of OnAdMobReady may have started a banner already; the preload then stays out
      // of its way.
      if (!m.activeBannerIsLoading()) PreloadBanners();
      for (int i = 0; i < m.totalIntSlots(); ++i) m.LoadInterstitialAd(false, true, i);
    }
  }

  void PreloadBanners() {
    for (int i = 0; i < m.totalBannerSlots(); ++i) {
      auto idx = static_cast<std::size_t>(i);
      std::optional<AdSize> size = SizeOf(m.preloadBannerType_[idx]);
      // NONE has no size and skips the slot. Awake leaves slots after the first at NONE.
      if (!size) continue;
      // The wanted flag is included because a request made before initialisation may have asked
      // for display. It was recorded there and is honoured now.
      m.LoadBannerAd(*size, m.preloadBannerPosition_[idx],
                     m.displayPreloadBannerImmediately_[idx] || m.banners_->wantedVisible.at(i), i);
    }
  }

  // ---- interstitials ----
  bool SetUpInterstitial(int id) {
    // Replaces the slot's advert object with a fresh one and subscribes to it, but starts no load.
    // The caller sets isLoading and posts LoadAd. False means an id out of range, with the slots
    // untouched.
    AdFormatSlots& slots = *m.ints_;
    if (!ValidSlot(slots, id)) {
      Debug::LogError(std::to_string(id) +
                      " is an invalid interstitial ref id, increase the size of the interstitialId array to "
                      "increase how many interstitials can be loaded at once.");
      return false;
    }
    auto idx = static_cast<std::size_t>(id);
    if (auto& old = m.intAds_[idx]) {
      HandlerIds& h = intHandlers[idx];
      // The old handlers come off before Destroy, so nothing the destruction reports can reach the
      // slot.
      old->OnAdLoaded -= h.loaded;
      old->OnAdOpening -= h.opening;
      old->OnAdClosed -= h.closed;
      old->OnAdFailedToLoad -= h.failedToLoad;
      old->Destroy();
    }
    auto ad = std::make_shared<ads::InterstitialAd>(UnitId(Format::Interstitial, id));
    // The new number makes earlier reports stale. If the slot stood at 3, the new advert's
    // handlers carry 4, and a late report from the advert numbered 3 finds 4 in the slot and is
    // dropped.
    int gen = slots.generation.at(id) + 1;
    slots.generation.Set(id, gen);
    auto sh = m.shared_;
    auto s = m.ints_;
    // Holds shared copies of the state it reads, so it can run on a network thread after the
    // manager has gone.
    auto live = [sh, s, id, gen] { return sh->initialized.load() && s->generation.at(id) == gen; };
    Poster toMain = ToMain();
    HandlerIds& h = intHandlers[idx];
    h.closed = ad->OnAdClosed += [this, s, id, live, toMain] {
      if (!live()) return;
      // The flags change on the reporting thread at once, while the event waits for the main
      // thread. Code on the main thread may therefore see a slot as closed before
      // OnInterstitialAdClosed is raised.
      s->isReady.Set(id, false);
      s->isVisible.Set(id, false);
      toMain([this, id] {
        Dbg("Interstitial ad closed");
        OnInterstitialAdClosed.Invoke();
        // Loads the successor. The `false` also resets wantedVisible, which the show had set;
        // otherwise the new advert would put itself on screen as soon as it arrived.
        m.LoadInterstitialAd(false, true, id);
      });
    };
    h.loaded = ad->OnAdLoaded += [this, s, id, live, toMain] {
      if (!live()) return;
      FirstLoad(toMain, *s, "first_int_load");
      MarkLoaded(*s, id);
      toMain([this, id] {
        Dbg("Interstitial ad loaded");
        OnInterstitialAdReady.Invoke();
        // Checked on the main thread after the ready event, so a subscriber or an earlier cancel
        // can still call the show off.
        if (m.ints_->wantedVisible.at(id)) m.ShowInterstitialAd(true, id);
      });
    };
    h.opening = ad->OnAdOpening += [this, s, id, live, toMain] {
      if (!live()) return;
      s->isVisible.Set(id, true);
      toMain([this] {
        Dbg("Interstitial ad visible");
        OnInterstitialAdShown.Invoke();
      });
    };
    h.failedToLoad = ad->OnAdFailedToLoad += [this, s, id, live, toMain](const LoadAdError& error) {
      if (!live()) return;
      s->isReady.Set(id, false);
      s->isLoading.Set(id, false);
      PostFailure(
          toMain, this, Format::Interstitial, id,
          [this, error] {
            DbgError("Failed to load interstitial ad! " + error.GetMessage());
            DbgError("Error: " + error.ToString());
            DbgError("Mediation Response: " + error.GetResponseInfo());
            OnInterstitialAdFailedToLoad.Invoke(error);
          },
          "interstitial_ad_load_failed", error.GetCode());
    };
    // Stored after all handlers are attached, and the load is posted later still, so no report of
    // this advert can be missed.
    m.intAds_[idx] = std::move(ad);
    return true;
  }

  Routine DelayedInterstitial(int id) {
    if (Blocked()) co_return;
    // Counted as an overlay, which remembers whether the banner was wanted. The
    // ShowBannerAd(false) in TakeDownWaitScreen is its counterpart.
    m.HideBannerAd(true);
    co_await NextFrame();
    if (m.interstitialWaitScreen) m.interstitialWaitScreen->SetActive(true);
    // The loop below ends when this turns false, which TakeDownWaitScreen does.
    m.isIntLoadingScreenActive_ = true;
    co_await WaitForSecondsRealtime(m.interstitialWaitTime);
    // A take-down left from an earlier wait screen is replaced, so one closed event does not run
    // it twice.
    if (waitScreenTakeDown) OnInterstitialAdClosed.Unsubscribe(waitScreenTakeDown);
    // The owner is the Impl, not the manager; OnDestroy detaches it under that same pointer.
    waitScreenTakeDown = OnInterstitialAdClosed.Subscribe([this] { TakeDownWaitScreen(); }, this);
    // The step holds its own reference to the advert, which stays alive even if the slot is given
    // a new one before the step runs.
    if (auto ad = m.intAds_[static_cast<std::size_t>(id)]) Post([ad] { ad->Show(); });
    float timer = 0;
    for (;;) {
      if (!m.isIntLoadingScreenActive_) co_return;
      // Real time again, counted from the posting of the show. With an interstitialWaitTime of 1
      // second, the screen is up for about 1 + 3 = 4 seconds at the longest.
      if (timer >= kWaitScreenTimeout) break;
      co_await NextFrame();
      timer += Time::unscaledDeltaTime();
    }
    // No closed event came in time. The wish to show is withdrawn, so that an advert loaded later
    // does not appear unasked, and the screen is removed by hand.
    m.CancelInterstitialAd(id);
    TakeDownWaitScreen();
  }

  void TakeDownWaitScreen() {
    if (!waitScreenTakeDown) return;  // already down
    // This usually runs inside the raise of the very event it leaves. AdEvent permits that: the
    // array being walked, and this handler in it, stay alive until the raise is over.
    OnInterstitialAdClosed.Unsubscribe(waitScreenTakeDown);
    waitScreenTakeDown = 0;
    if (m.interstitialWaitScreen) m.interstitialWaitScreen->SetActive(false);
    // Takes back the overlay counted when the wait screen went up, which restores the banner if it
    // was wanted before.
    m.ShowBannerAd(false);
    m.isIntLoadingScreenActive_ = false;
  }

  // ---- rewarded ----
  bool SetUpReward(int id) {
    AdFormatSlots& slots = *m.rewards_;
    // Unlike the interstitial's set-up, an invalid id fails here without a log line.
    if (!ValidSlot(slots, id)) return false;
    auto idx = static_cast<std::size_t>(id);
    // Detaches and destroys the slot's old advert first, so that the handler ids below can be
    // overwritten without losing a live subscription.
    DropReward(idx);
    auto ad = std::make_shared<ads::RewardedAd>(UnitId(Format::Reward, id));
    int gen = slots.generation.at(id) + 1;
    slots.generation.Set(id, gen);
    auto sh = m.shared_;
    auto s = m.rewards_;
    auto live = [sh, s, id, gen] { return sh->initialized.load() && s->generation.at(id) == gen; };
    Poster toMain = ToMain();
    // The network may report the reward of one showing more than once; it is passed on once.
    auto rewarded = std::make_shared<std::atomic<bool>>(false);
    HandlerIds& h = rewardHandlers[idx];
    h.closed = ad->OnAdClosed += [this, s, id, live, toMain] {
      if (!live()) return;
      s->isReady.Set(id, false);
      s->isVisible.Set(id, false);
      s->isLoading.Set(id, false);
      toMain([this, id] {
        Dbg("Reward ad closed");
        OnRewardAdClosed.Invoke();
        // The reload waits rather than running at once, and goes through the forced form of the
        // load, which does nothing if the slot has no unit id.
        m.StartCoroutine(DelayedReload(Format::Reward, id));
      });
    };
    h.loaded = ad->OnAdLoaded += [this, s, id, live, toMain] {
      if (!live()) return;
      FirstLoad(toMain, *s, "first_rw_load");
      MarkLoaded(*s, id);
      toMain([this, id] {
        Dbg("Reward ad loaded");
        OnRewardAdReady.Invoke();
        if (m.rewards_->wantedVisible.at(id)) m.ShowRewardAd(id);
      });
    };
    h.opening = ad->OnAdOpening += [this, s, id, live, toMain] {
      if (!live()) return;
      s->isVisible.Set(id, true);
      toMain([this] {
        Dbg("Reward ad visible");
        OnRewardAdShown.Invoke();
      });
    };
    h.reward = ad->OnUserEarnedReward += [this, live, rewarded, toMain](const Reward& reward) {
      // exchange returns the earlier value: the first report gets false and goes on, a second gets
      // true and is dropped, even when two threads report at once. The live test comes first, so a
      // stale report does not use the flag up.
      if (!live() || rewarded->exchange(true)) return;
      toMain([this, reward] {
        Dbg("Reward ad rewarded");
        OnRewardAdRewarded.Invoke(reward);
      });
    };
    // A failed show takes the same retry path as a failed load. The slot is no longer ready, so a
    // fresh advert is fetched, and since wantedVisible is still set it is shown when it arrives,
    // unless the wish has been withdrawn.
    h.failedToShow = ad->OnAdFailedToShow += [this, s, id, live, toMain](const AdError& error) {
      if (!live()) return;
      s->isReady.Set(id, false);
      s->isLoading.Set(id, false);
      PostFailure(
          toMain, this, Format::Reward, id,
          [this, error] {
            DbgError("Failed to show reward ad! " + error.GetMessage());
            DbgError("Error: " + error.ToString());
            OnRewardAdFailedToShow.Invoke(error);
          },
          "reward_ad_show_failed", error.GetCode());
    };
    h.failedToLoad = ad->OnAdFailedToLoad += [this, s, id, live, toMain](const LoadAdError& error) {
      if (!live()) return;
      s->isReady.Set(id, false);
      s->isLoading.Set(id, false);
      PostFailure(
          toMain, this, Format::Reward, id,
          [this, error] {
            DbgError("Failed to load reward ad! " + error.GetMessage());
            DbgError("Error: " + error.ToString());
            if (!error.GetResponseInfo().empty()) DbgError("Mediation Response: " + error.GetResponseInfo());
            OnRewardAdFailedToLoad.Invoke(error);
          },
          "reward_ad_load_failed", error.GetCode());
    };
    m.rewardAds_[idx] = std::move(ad);
    return true;
  }

  // Leaves the slot empty, after detaching the handlers and before anything else can be stored
  // there. It does nothing for a slot that never held an advert.
  void DropReward(std::size_t idx) {
    auto& old = m.rewardAds_[idx];
    if (!old) return;
    HandlerIds& h = rewardHandlers[idx];
    old->OnAdLoaded -= h.loaded;
    old->OnAdOpening -= h.opening;
    old->OnAdClosed -= h.closed;
    old->OnUserEarnedReward -= h.reward;
    old->OnAdFailedToShow -= h.failedToShow;
    old->OnAdFailedToLoad -= h.failedToLoad;
    old->Destroy();
    old.reset();
  }

  Routine DelayedReload(Format f, int id) {
    // Measured in real time, so a paused or slowed game clock does not hold the reload back.
    co_await WaitForSecondsRealtime(kRewardReloadDelay);
    if (f == Format::Reward)
      m.LoadRewardAd(false, id, true);
    else
      m.LoadRewardedInterstitialAd(false, id, true);
  }

  // ---- rewarded interstitial ----
  void LoadRewardedInterstitialNow(int id) {
    // This format has no advert object until the network delivers one, so the generation is raised
    // when the request is made. The same live test is then handed on to the advert's handlers,
    // tying request and advert to one number.
    AdFormatSlots& slots = *m.rewardedInts_;
    int gen = slots.generation.at(id) + 1;
    slots.generation.Set(id, gen);
    auto sh = m.shared_;
    auto s = m.rewardedInts_;
    auto live = [sh, s, id, gen] { return sh->initialized.load() && s->generation.at(id) == gen; };
    Poster toMain = ToMain();
    ads::RewardedInterstitialAd::Load(
        UnitId(Format::RewardedInt, id), BuildRequest(),
        [this, s, id, live, toMain](std::shared_ptr<ads::RewardedInterstitialAd> ad, std::optional<LoadAdError> error) {
          if (!live()) return;
          // A missing advert counts as a failure even without an error. The handlers then get a
          // default-constructed error, so the failure path need not deal with an absent one.
          if (error || !ad) {
            RewardedIntFailedToLoad(toMain, this, *s, id, error.value_or(LoadAdError{}));
            return;
          }
          FirstLoad(toMain, *s, "first_rwint_load");
          MarkLoaded(*s, id);
          // The advert is stored and subscribed on the main thread, before the ready event and the
          // show that may follow it.
          toMain([this, id, ad, live] {
            AdoptRewardedInterstitial(id, ad, live);
            Dbg("Rewarded Interstitial ad loaded");
            OnRewardedInterstitialAdReady.Invoke();
            if (m.rewardedInts_->wantedVisible.at(id)) m.ShowRewardedInterstitialAd(id);
          });
        });
  }

  static void RewardedIntFailedToLoad(const Poster& toMain, Impl* impl, AdFormatSlots& s, int id,
                                      const LoadAdError& error) {
    s.isReady.Set(id, false);
    s.isLoading.Set(id, false);
    // The analytics category is the one the rewarded format uses, so load failures of the two
    // formats are counted together.
    PostFailure(
        toMain, impl, Format::RewardedInt, id,
        [impl, error] {
          impl->DbgError("Failed to load reward ad! " + error.GetMessage());
          impl->DbgError("Error: " + error.ToString());
          impl->DbgError("Mediation Response: " + error.GetResponseInfo());
          OnRewardedInterstitialAdFailedToLoad.Invoke(error);
        },
        "reward_ad_load_failed", error.GetCode());
  }

  void AdoptRewardedInterstitial(int id, std::shared_ptr<ads::RewardedInterstitialAd> ad,
                                 std::function<bool()> live) {
    auto idx = static_cast<std::size_t>(id);
    // The slot still holds the advert shown last time. It is detached and destroyed here, only
    // once its successor has arrived.
    DropRewardedInterstitial(idx, true);
    auto s = m.rewardedInts_;
    Poster toMain = ToMain();
    HandlerIds& h = rewardedIntHandlers[idx];
    h.opening = ad->OnAdDidPresentFullScreenContent += [this, s, id, live, toMain] {
      if (!live()) return;
      s->isVisible.Set(id, true);
      toMain([this] {
        Dbg("Rewarded Interstitial ad visible");
        OnRewardedInterstitialAdShown.Invoke();
      });
    };
    h.closed = ad->OnAdDidDismissFullScreenContent += [this, s, id, live, toMain] {
      if (!live()) return;
      s->isReady.Set(id, false);
      s->isVisible.Set(id, false);
      s->isLoading.Set(id, false);
      toMain([this, id] {
        Dbg("Rewarded Interstitial ad closed");
        OnRewardedInterstitialAdClosed.Invoke();
        m.StartCoroutine(DelayedReload(Format::RewardedInt, id));
      });
    };
    h.failedToShow = ad->OnAdFailedToPresentFullScreenContent += [this, s, id, live, toMain](const AdError& error) {
      if (!live()) return;
      s->isReady.Set(id, false);
      s->isLoading.Set(id, false);
      // Read now, because the floor belongs to the whole format and another slot's load may move
      // it before the posted log line is written.
      int floor = s->wantedFloorId.load();
      PostFailure(
          toMain, this, Format::RewardedInt, id,
          [this, error, id, floor] {
            DbgError(fmt::format("Failed to show rewarded interstitial ad! (Ref: {}, Floor: {}) {}", id, floor,
                                 error.GetMessage()));
            DbgError("Error: " + error.ToString());
            OnRewardedInterstitialAdFailedToShow.Invoke(error);
          },
          "reward_ad_show_failed", error.GetCode());
    };
    // Kept in step with the advert stored below, so ShowRewardedInterstitialAd can test the reward
    // report against the right generation.
    rewardedIntLive_[idx] = std::move(live);
    m.rewardedIntAds_[idx] = std::move(ad);
  }

  void DropRewardedInterstitial(std::size_t idx, bool destroyNow) {
    // A copy of the pointer, not a reference, so the object outlives the reset of the slot at the
    // end.
    auto old = m.rewardedIntAds_[idx];
    if (!old) return;
    HandlerIds& h = rewardedIntHandlers[idx];
    old->OnAdDidPresentFullScreenContent -= h.opening;
    old->OnAdDidDismissFullScreenContent -= h.closed;
    old->OnAdFailedToPresentFullScreenContent -= h.failedToShow;
    if (destroyNow) old->Destroy();
    m.rewardedIntAds_[idx].reset();
  }

  // One live test per slot, belonging to the advert in rewardedIntAds_ at the same index. It is an
  // empty function until the slot's first advert has been adopted.
  std::vector<std::function<bool()>> rewardedIntLive_;

  // ---- banners ----
  bool SetUpBanner(int id, const AdSize& size, std::optional<AdPosition> anchor, IntVector2 xy) {
    AdFormatSlots& slots = *m.banners_;
    if (!ValidSlot(slots, id)) {
      // Logged only for coordinate requests. The anchored LoadBannerAd has already turned bad ids
      // away, while the coordinate one calls this method with a bad id just to get the message.
      if (!anchor)
        Debug::LogError(std::to_string(id) +
                        " is an invalid banner ref id, increase the size of the bannerId array to increase how "
                        "many banners can be loaded at once.");
      return false;
    }
    auto idx = static_cast<std::size_t>(id);
    UnsubscribeBanner(idx);
    if (auto& old = m.bannerViews_[idx]) old->Destroy();
    // Only the view gets the adaptive size. The size asked for is what is remembered further down.
    AdSize viewSize = m.useCustomSmartBannerSize && size == AdSize::SmartBanner() ? AdSize::AnchoredAdaptiveFullWidth()
                                                                                  : size;
    std::string unit = UnitId(Format::Banner, id);
    auto view = anchor ? std::make_shared<ads::BannerView>(unit, viewSize, *anchor)
                       : std::make_shared<ads::BannerView>(unit, viewSize, xy.x, xy.y);
    // A banner view shows itself as soon as it has loaded. Hiding it here leaves that decision to
    // the loaded handler, which looks at wantedVisible.
    view->Hide();
    int gen = slots.generation.at(id) + 1;
    slots.generation.Set(id, gen);
    auto sh = m.shared_;
    auto s = m.banners_;
    auto live = [sh, s, id, gen] { return sh->initialized.load() && s->generation.at(id) == gen; };
    Poster toMain = ToMain();
    HandlerIds& h = bannerHandlers[idx];
    h.closed = view->OnAdClosed += [this, s, id, live, toMain] {
      if (!live()) return;
      s->isVisible.Set(id, false);
      toMain([this, id] {
        OnBannerAdClosed.Invoke();
        // A banner closed by the user or the network comes back if it is still wanted. The hide
        // methods clear the wanted flag, so a banner put away on purpose stays away.
        if (m.banners_->wantedVisible.at(id)) ShowWanted(id);
      });
    };
    h.loaded = view->OnAdLoaded += [this, s, id, live, toMain] {
      if (!live()) return;
      FirstLoad(toMain, *s, "first_ban_load");
      MarkLoaded(*s, id);
      toMain([this, id] {
        Dbg("Banner ad loaded");
        OnBannerAdReady.Invoke();
        if (m.banners_->wantedVisible.at(id))
          ShowWanted(id);
        else
          m.HideBannerAd(id, false);
      });
    };
    h.opening = view->OnAdOpening += [this, s, id, live, toMain] {
      if (!live()) return;
      s->isVisible.Set(id, true);
      toMain([this, id] {
        Dbg("Banner ad visible");
        OnBannerAdShown.Invoke();
        // The banner may have been hidden while the show was still on its way. In that case it is
        // put away again as soon as it is reported visible.
        if (!m.banners_->wantedVisible.at(id)) m.HideBannerAd(id, false);
      });
    };
    // In the editor a banner that does not fill is no failure worth reporting.
    bool inEditor = runtimePlatform == RuntimePlatform::DesktopEditor;
    h.failedToLoad = view->OnAdFailedToLoad += [this, s, id, live, toMain, inEditor](const LoadAdError& error) {
      // Returning here skips the retry as well, so the editor does not keep asking for banners.
      if (!live() || inEditor) return;
      s->isReady.Set(id, false);
      s->isLoading.Set(id, false);
      PostFailure(
          toMain, this, Format::Banner, id,
          [this, error] {
            DbgError("Failed to load banner ad! " + error.GetMessage());
            if (!error.GetResponseInfo().empty()) DbgError("Mediation Response: " + error.GetResponseInfo());
            OnBannerAdFailedToLoad.Invoke(error);
          },
          "banner_ad_load_failed", error.GetCode());
    };
    m.bannerViews_[idx] = std::move(view);
    // Unlike the other formats, the banner's loading flag is set here, so both LoadBannerAd
    // overloads have only the network call left to post.
    slots.isLoading.Set(id, true);
    slots.isVisible.Set(id, false);
    slots.isReady.Set(id, false);
    // The size as asked for, not viewSize. A later request for a smart banner is compared with
    // this; remembering the adaptive size would make it look different and reload the banner each
    // time.
    m.bannerInMemorySize_[idx] = size;
    // For a banner placed by coordinates, TopLeft is only a filler, so that the retry's test for a
    // remembered position passes. bannerInMemoryUseXYPosition_ tells which of the two positions
    // counts.
    m.bannerInMemoryPosition_[idx] = anchor.value_or(AdPosition::TopLeft);
    m.bannerInMemoryUseXYPosition_[idx] = !anchor;
    if (!anchor) m.bannerInMemoryPositionXY_[idx] = xy;
    return true;
  }

  // Leaves the view itself in the slot. The ids are set back to 0, so a second call for the same
  // view does not hand in spent ones.
  void UnsubscribeBanner(std::size_t idx) {
    auto& view = m.bannerViews_[idx];
    if (!view) return;
    HandlerIds& h = bannerHandlers[idx];
    view->OnAdLoaded -= h.loaded;
    view->OnAdOpening -= h.opening;
    view->OnAdClosed -= h.closed;
    view->OnAdFailedToLoad -= h.failedToLoad;
    h = {};
  }

  /// A slot that is wanted on screen becomes the active one and is shown.
  void ShowWanted(int id) {
    // Switching the active slot hides all banners and clears this slot's wanted flag as well, so
    // the flag has to be set again before the show.
    if (m.activeBannerRefId() != id) {
      m.SetActiveBannerRefId(id);
      m.banners_->wantedVisible.Set(id, true);
    }
    m.ShowBannerAd(false);
  }

  void StartBannerReload(std::function<void()> load) {
    // There is one reload for all banner slots. A new request replaces one still waiting, whose
    // load is then never run.
    if (!m.bannerReloadCoroutine_.done()) m.StopCoroutine(m.bannerReloadCoroutine_);
    m.bannerReloadCoroutine_ = m.StartCoroutine(BannerReload(std::move(load)));
  }
  Routine BannerReload(std::function<void()> load) {
    Dbg("Reloading banner ad..");
    // Clears the flags of the active slot, which the caller has just made the one to reload. That
    // is what ends the cycle: when load() repeats the request, the slot is no longer pending and a
    // new view is set up.
    m.DestroyBannerAd(true);
    // The destruction above is only posted, so it is given some frames to take place before the
    // new banner is created.
    co_await WaitFrames(kBannerReloadFrames);
    load();
  }

  void CountOverlay() {
    // Only the first overlay saves the state, as the banner is already hidden for any further one.
    // With a wanted banner, overlay A saves true (depth 1) and B saves nothing (depth 2); closing
    // both brings the depth to 0 and true is restored. Callers must count before they clear the
    // wanted flag.
    if (m.bannerOverlayDepth_ == 0) m.bannerPrevState_ = m.activeBannerWantedVisible();
    ++m.bannerOverlayDepth_;
  }
};

// The slot objects exist from the start, with no slots in them, so state can be read before Awake
// and on a later copy that never gets any.
AdMob_Manager::AdMob_Manager()
    : shared_(std::make_shared<AdManagerShared>()),
      ints_(std::make_shared<AdFormatSlots>(0)),
      banners_(std::make_shared<AdFormatSlots>(0)),
      rewards_(std::make_shared<AdFormatSlots>(0)),
      rewardedInts_(std::make_shared<AdFormatSlots>(0)),
      impl_(std::make_unique<Impl>(*this)) {}
// Defined here because Impl is complete only in this source file, and destroying a unique_ptr
// needs the complete type.
AdMob_Manager::~AdMob_Manager() = default;

// Puts the static state back to its starting point. An event added to the class has to be cleared
// here too, or its old subscribers would still be called in the next run.
void AdMob_Manager::ResetStatics() {
  instance.reset();
  runtimePlatform = RuntimePlatform::Android;
  OnInitializationComplete.Clear();
  OnAdMobReady.Clear();
  OnInterstitialAdReady.Clear();
  OnInterstitialAdShown.Clear();
  OnInterstitialAdClosed.Clear();
  OnInterstitialAdFailedToLoad.Clear();
  OnBannerAdReady.Clear();
  OnBannerAdShown.Clear();
  OnBannerAdClosed.Clear();
  OnBannerAdFailedToLoad.Clear();
  OnRewardAdReady.Clear();
  OnRewardAdShown.Clear();
  OnRewardAdRewarded.Clear();
  OnRewardAdClosed.Clear();
  OnRewardAdFailedToShow.Clear();
  OnRewardAdFailedToLoad.Clear();
  OnRewardedInterstitialAdReady.Clear();
  OnRewardedInterstitialAdShown.Clear();
  OnRewardedInterstitialAdRewarded.Clear();
  OnRewardedInterstitialAdClosed.Clear();
  OnRewardedInterstitialAdFailedToShow.Clear();
  OnRewardedInterstitialAdFailedToLoad.Clear();
}

// ---- set-up ----

void AdMob_Manager::Awake() {
  if (!(role_ = ClaimInstance(instance, this))) return;  // a later copy stays inert
  // Must come before anything posts or makes a Poster.
  impl_->token = lifeToken();
  const PlatformAdData* data = GetPlatformAdData();
  // Turns the groups into one floor count per slot and returns the number of slots: groups of
  // three ids and one id give {3, 1} and 2. Missing data gives an empty list and 0.
  auto sizes = [](const std::vector<AdFloorIDs>* groups, std::vector<int>& floors) {
    floors.clear();
    if (groups)
      for (const AdFloorIDs& g : *groups) floors.push_back(static_cast<int>(g.floorId.size()));
    return floors.size();
  };
  std::size_t nInt = sizes(data ? &data->interstitialFloorData : nullptr, intFloors_);
  std::size_t nBanner = sizes(data ? &data->bannerFloorData : nullptr, bannerFloors_);
  std::size_t nReward = sizes(data ? &data->rewardFloorData : nullptr, rewardFloors_);
  std::size_t nRewardedInt = sizes(data ? &data->rewardedInterstitialFloorData : nullptr, rewardedIntFloors_);
  // From here on all per-slot arrays of a format have the same length, and one checked id indexes
  // them all. A new per-slot array must be sized here as well.
  ints_ = std::make_shared<AdFormatSlots>(nInt);
  banners_ = std::make_shared<AdFormatSlots>(nBanner);
  rewards_ = std::make_shared<AdFormatSlots>(nReward);
  rewardedInts_ = std::make_shared<AdFormatSlots>(nRewardedInt);
  intAds_.assign(nInt, nullptr);
  bannerViews_.assign(nBanner, nullptr);
  rewardAds_.assign(nReward, nullptr);
  rewardedIntAds_.assign(nRewardedInt, nullptr);
  impl_->intHandlers.assign(nInt, {});
  impl_->bannerHandlers.assign(nBanner, {});
  impl_->rewardHandlers.assign(nReward, {});
  impl_->rewardedIntHandlers.assign(nRewardedInt, {});
  impl_->rewardedIntLive_.assign(nRewardedInt, {});
  impl_->intRetry.assign(nInt, false);
  impl_->bannerRetry.assign(nBanner, false);
  impl_->rewardRetry.assign(nReward, false);
  impl_->rewardedIntRetry.assign(nRewardedInt, false);
  preloadBannerType_.assign(nBanner, BannerSizeType::NONE);
  displayPreloadBannerImmediately_.assign(nBanner, false);
  preloadBannerPosition_.assign(nBanner, AdPosition::Top);
  // The configured preload applies to slot 0. The other slots start with no preload and are filled
  // by explicit loads.
  if (nBanner > 0) {
    preloadBannerType_[0] = mainPreloadBannerType;
    displayPreloadBannerImmediately_[0] = mainDisplayPreloadBannerImmediately;
    preloadBannerPosition_[0] = mainPreloadBannerPosition;
  }
  bannerInMemorySize_.assign(nBanner, std::nullopt);
  bannerInMemoryPosition_.assign(nBanner, std::nullopt);
  bannerInMemoryPositionXY_.assign(nBanner, {});
  bannerInMemoryUseXYPosition_.assign(nBanner, false);

  int density = JarLoader::GetDensity();
  if (density <= 0) {
    Debug::LogError("DPI checks failed! Falling back to default!");
    // At 160 one pixel equals one density-independent pixel, so PxToDp returns its input
    // unchanged.
    scrDPI_ = 160;
  } else {
    scrDPI_ = static_cast<float>(density);
  }
  // The default of 0 means personalisation counts as not granted until a choice has been saved.
  isGrantedPersonalisation_ = Preferences::GetInt(kPersonalisationKey, 0) == 1;
  isMatureUser_ = Preferences::GetInt(kMatureUserKey, 0) == 1;
  adsRemoved_ = Preferences::GetInt(kAdsRemovedKey, 0) == 1;
  // The key is written by OpenAdInspector, so a device that once opened the inspector starts in
  // test mode with logging on at every later launch, whatever the configured values say.
  if (Preferences::GetInt(kTesterKey, 0) == 1) {
    Debug::Log("AdMob tester detected, initializing as tester!");
    debugLogging = true;
    enableTestMode = true;
  }
}

void AdMob_Manager::Start() {
  if (!role_) return;
  if (!enableAdMob) {
    Debug::Log("AdMob is not enabled, no adverts will be triggered!");
    return;
  }
  if (const PlatformAdData* data = cachedPlatformDataRef_) {
    impl_->Dbg("App ID: " + data->appId);
    impl_->Dbg(std::string("Child Directed Treatment: ") + B(data->tagForChildDirectedTreatment));
  }
  impl_->Dbg(std::string("Ads Removed: ") + B(adsRemoved_));
  // The network calls this on its own thread: the status is handed to the main thread.
  OnInitializationComplete.Subscribe(
      [this, token = impl_->token](const InitializationStatus& status) {
        // The status is copied into the step, as the network's reference need not outlive its
        // callback. The token is captured separately, so the network's thread reads nothing from
        // the manager.
        MainThreadQueue::Post(token, [this, status] {
          // The switch may have been turned off between Start and the network's answer.
          if (!enableAdMob) return;
          FirebaseAnalyticsManager::LogEvent("admob_ttl", "init_partial", SecondsSinceStartup());
          StartCoroutine(impl_->CompleteInitialisation(status));
        });
      },
      this);
  // Posted after the subscription above, so the answer cannot come before there is a listener. The
  // callback captures nothing and touches only the static event, which makes it harmless if the
  // manager is gone by then.
  impl_->Post([] {
    ads::MobileAds::Initialize([](const InitializationStatus& status) { OnInitializationComplete.Invoke(status); });
  });
}

void AdMob_Manager::OnDestroy() {
  // A copy that never claimed the role has subscribed to nothing and must not release the real
  // instance.
  if (!role_) return;
  OnInitializationComplete.UnsubscribeOwner(this);
  OnInterstitialAdClosed.UnsubscribeOwner(impl_.get());  // a wait screen's take-down
  ReleaseInstance(instance, this);
}

const PlatformAdData* AdMob_Manager::GetPlatformAdData() {
  // A separate flag, since null is a possible result: an unknown platform is looked up, and its
  // error logged, only once.
  if (!platformLooked_) {
    cachedPlatformDataRef_ = platformAdData.GetActive(runtimePlatform);
    platformLooked_ = true;
  }
  return cachedPlatformDataRef_;
}

void AdMob_Manager::Reflect(FieldVisitor& v) {
  v.Field("enableAdMob", enableAdMob);
  v.Field("debugLogging", debugLogging);
  v.Field("enableTestMode", enableTestMode);
  v.Field("platformAdData", platformAdData);
  v.Field("mainPreloadBannerType", mainPreloadBannerType);
  v.Field("mainDisplayPreloadBannerImmediately", mainDisplayPreloadBannerImmediately);
  v.Field("mainPreloadBannerPosition", mainPreloadBannerPosition);
  v.Field("useInterstitialWaitScreen", useInterstitialWaitScreen);
  v.Field("interstitialWaitScreen", interstitialWaitScreen);
  v.Field("interstitialWaitTime", interstitialWaitTime);
  v.Field("timeBetweenAdLoadRetry", timeBetweenAdLoadRetry);
  v.Field("maxAutomaticAdLoadRetries", maxAutomaticAdLoadRetries);
  v.Field("useCustomSmartBannerSize", useCustomSmartBannerSize);

  // Readings for tools and the driver; only the manager changes them.
  auto read = [&v](std::string_view name, auto value) { v.Field(name, value); };
  // `read` passes the visitor a copy of the value, so a visitor that writes to the field changes
  // that copy and leaves the manager as it is.
  read("isAdMobInitialized", isAdMobInitialized());
  read("isGrantedPersonalisation", isGrantedPersonalisation_);
  read("isMatureUser", isMatureUser_);
  read("adsRemoved", adsRemoved_);
  read("scrDPI", scrDPI_);
  read("isIntLoadingScreenActive", isIntLoadingScreenActive_);
  read("bannerOverlayDepth", bannerOverlayDepth_);
  read("bannerPrevState", bannerPrevState_);
  read("activeBannerRefId", activeBannerRefId());
  read("activeBannerIsReady", activeBannerIsReady());
  read("activeBannerIsLoading", activeBannerIsLoading());
  read("activeBannerIsVisible", activeBannerIsVisible());
  read("activeBannerWantedVisible", activeBannerWantedVisible());
  // Gathers what differs between the four formats so that one loop can report them. Names that do
  // not follow from the prefix are spelled out, for instance totalIntFloors beside intIsReady.
  struct Readout {
    const char* prefix;
    const char* retries;
    // References into the manager, good for the length of this call only.
    const AdFormatSlots& slots;
    const std::vector<int>& floors;
    const char* floorsName;
    const char* wantedFloor;
    const char* count;
    const char* loadedAny;
  };
  const Readout formats[] = {
      {"int", "intFloorGroupAttemptedRetries", *ints_, intFloors_, "totalIntFloors", "intWantedFloorId",
       "totalIntSlots", "hasLoadedAnyInt"},
      {"banner", "bannerFloorGroupAttemptedRetries", *banners_, bannerFloors_, "totalBannerFloors",
       "bannerWantedFloorId", "totalBannerSlots", "hasLoadedAnyBanner"},
      {"reward", "rewardFloorGroupAttemptedRetries", *rewards_, rewardFloors_, "totalRewardFloors",
       "rewardWantedFloorId", "totalRewardSlots", "hasLoadedAnyReward"},
      {"rewardedInt", "rewardedIntFloorGroupAttemptedRetries", *rewardedInts_, rewardedIntFloors_,
       "totalRewardedIntFloors", "rewardedIntWantedFloorId", "totalRewardedIntSlots", "hasLoadedAnyRewardedInt"},
  };
  for (const Readout& f : formats) {
    std::string p = f.prefix;
    read(p + "IsReady", f.slots.isReady.Copy());
    read(p + "IsLoading", f.slots.isLoading.Copy());
    read(p + "IsVisible", f.slots.isVisible.Copy());
    read(p + "WantedVisible", f.slots.wantedVisible.Copy());
    read(f.retries, f.slots.attemptedRetries.Copy());
    read(f.wantedFloor, f.slots.wantedFloorId.load());
    read(f.count, static_cast<int>(f.slots.count()));
    read(f.floorsName, f.floors);
    read(f.loadedAny, f.slots.hasLoadedAny.load());
  }
  read("preloadBannerType", preloadBannerType_);
  read("displayPreloadBannerImmediately", displayPreloadBannerImmediately_);
  read("preloadBannerPosition", preloadBannerPosition_);
  read("bannerInMemoryUseXYPosition", bannerInMemoryUseXYPosition_);
  read("bannerInMemoryPositionXY", bannerInMemoryPositionXY_);
  // The optionals are reported only as set or not set; the remembered size and anchor themselves
  // are not given out.
  std::vector<bool> sizeSet, positionSet;
  for (auto& s : bannerInMemorySize_) sizeSet.push_back(s.has_value());
  for (auto& p : bannerInMemoryPosition_) positionSet.push_back(p.has_value());
  read("bannerInMemorySizeSet", sizeSet);
  read("bannerInMemoryPositionSet", positionSet);
}

void AdMob_Manager::Describe(TypeBuilder<AdMob_Manager>& b) {
  b.Method("OpenAdInspector", &AdMob_Manager::OpenAdInspector)
      .Method("ShowMediationTestSuite", &AdMob_Manager::ShowMediationTestSuite)
      .Method("SetPersonalisationGranted", &AdMob_Manager::SetPersonalisationGranted)
      .Method("SetAdsRemoved", &AdMob_Manager::SetAdsRemoved);
}

// ---- consent and tools ----

void AdMob_Manager::SetPersonalisationGranted(bool isGranted) {
  // Takes effect with the next request that is built. Adverts already loaded were requested under
  // the earlier choice.
  Preferences::SetInt(kPersonalisationKey, isGranted ? 1 : 0);
  Preferences::Save();
  isGrantedPersonalisation_ = isGranted;
}

void AdMob_Manager::SetMatureUser(bool isMature) {
  Preferences::SetInt(kMatureUserKey, isMature ? 1 : 0);
  Preferences::Save();
  isMatureUser_ = isMature;
}

void AdMob_Manager::SetAdsRemoved(bool isRemoved) {
  // Stops later interstitial and banner loads and shows, but does not take down a banner that is
  // on screen. The hide and destroy methods do not check this flag, so the caller can still remove
  // it.
  adsRemoved_ = isRemoved;
  Preferences::SetInt(kAdsRemovedKey, isRemoved ? 1 : 0);
  Preferences::Save();
}

void AdMob_Manager::OpenAdInspector() {
  if (!isAdMobInitialized()) return;
  // Test mode and the stored tester mark are set before the inspector opens, so they remain even
  // when opening fails.
  debugLogging = true;
  enableTestMode = true;
  Preferences::SetInt(kTesterKey, 1);
  Preferences::Save();
  // The nested callbacks carry the token instead of the manager, and the result is posted back
  // because it may arrive on another thread.
  auto token = impl_->token;
  impl_->Post([token] {
    ads::MobileAds::OpenAdInspector([token](std::optional<ads::AdError> error) {
      MainThreadQueue::Post(token, [error] {
        if (!error) {
          Debug::Log("Ad inspector opened successfully!");
          return;
        }
        Debug::LogError("Failed to open ad inspector! (" + error->GetMessage() + ")");
        JarLoader::DisplayToastMessage("Failed to open ad inspector!");
      });
    });
  });
}

void AdMob_Manager::ShowMediationTestSuite() { OpenAdInspector(); }

// On a 320 dpi screen, 100 pixels give 100 x 160 / 320 = 50 dp.
float AdMob_Manager::PxToDp(float pixels) const { return pixels * 160 / scrDPI_; }

float AdMob_Manager::PxToPt(float pixels) { return GetPixelToPointFactor() * pixels; }

float AdMob_Manager::GetPixelToPointFactor() {
  // The factor is worked out once. The fallback of 1 is kept as well, so a failed probe is not
  // tried again.
  if (pointScaleFactorSet_) return cachedPointScaleFactor_;
  const PlatformAdData* data = GetPlatformAdData();
  // Without a banner unit to probe with, a point is taken as a pixel.
  cachedPointScaleFactor_ = 1;
  if (data && !data->bannerId.empty()) {
    // No advert is loaded into this view; it serves only to measure a banner of known width.
    probeBanner_ = std::make_shared<ads::BannerView>(data->bannerId.front(), AdSize::Banner(), AdPosition::TopLeft);
    float width = probeBanner_->GetWidthInPixels();
    // A standard banner is 320 points wide. If it measures 960 pixels, the factor is 320 / 960, a
    // third of a point per pixel. A width of 0 keeps the factor at 1 and avoids a division by
    // zero.
    if (width > 0) cachedPointScaleFactor_ = 320 / width;
  }
  pointScaleFactorSet_ = true;
  return cachedPointScaleFactor_;
}

// ---- interstitials ----

void AdMob_Manager::LoadInterstitialAd(bool displayImmediately, bool useWaitScreen) {
  // Only one interstitial can be shown at a time, so an immediate display uses slot 0, while a
  // plain load fills every slot.
  if (displayImmediately) {
    LoadInterstitialAd(true, useWaitScreen, 0);
    return;
  }
  for (int i = 0; i < totalIntSlots(); ++i) LoadInterstitialAd(false, true, i);
}

void AdMob_Manager::LoadInterstitialAd(bool displayImmediately, bool useWaitScreen, int interstitialRefId) {
  if (impl_->Blocked()) return;
  impl_->Dbg(fmt::format("LoadInterstitialAd({}, {})", B(displayImmediately), B(useWaitScreen)));
  if (SlotPending(*ints_, interstitialRefId)) {
    // The slot already has an advert. ShowInterstitialAd shows it when ready, or marks it as
    // wanted while it is still loading.
    if (displayImmediately) ShowInterstitialAd(useWaitScreen, interstitialRefId);
    return;
  }
  if (!impl_->SetUpInterstitial(interstitialRefId)) return;
  // Set now and not in the posted step, so that a second call in the same frame finds the slot
  // pending and does not replace the advert.
  ints_->isLoading.Set(interstitialRefId, true);
  ints_->wantedVisible.Set(interstitialRefId, displayImmediately);
  // The step keeps its own reference, so the object it loads is the one set up here even if the
  // slot changes in the meantime.
  auto ad = intAds_[static_cast<std::size_t>(interstitialRefId)];
  impl_->Post([this, ad] { ad->LoadAd(impl_->BuildRequest()); });
}

void AdMob_Manager::LoadInterstitialAd(bool displayImmediately, bool useWaitScreen, int interstitialRefId,
                                       bool forcedInternalCall) {
  if (impl_->Blocked()) return;
  if (!forcedInternalCall) {
    LoadInterstitialAd(displayImmediately, useWaitScreen, interstitialRefId);
    return;
  }
  // Passing false is what keeps loading and showing from calling each other without end. With
  // true, a slot still loading would go to ShowInterstitialAd, which would come straight back
  // here. The wish is written after the call because the load sets it to false.
  LoadInterstitialAd(false, useWaitScreen, interstitialRefId);
  ints_->wantedVisible.Set(interstitialRefId, displayImmediately);
}

void AdMob_Manager::ShowInterstitialAd(bool useWaitScreen, int interstitialRefId) {
  if (impl_->Blocked()) return;
  impl_->Dbg(fmt::format("ShowInterstitialAd({})", B(useWaitScreen)));
  // Recorded first, so that an advert that is not ready yet is shown by its loaded handler.
  ints_->wantedVisible.Set(interstitialRefId, true);
  if (ints_->isVisible.at(interstitialRefId)) return;
  if (!ints_->isReady.at(interstitialRefId)) {
    LoadInterstitialAd(true, useWaitScreen, interstitialRefId, true);
    return;
  }
  if (useWaitScreen && useInterstitialWaitScreen) {
    if (interstitialWaitScreen) {
      StartCoroutine(impl_->DelayedInterstitial(interstitialRefId));
      return;
    }
    // Without a screen object the code goes on to the direct show below instead of dropping the
    // advert.
    Debug::LogError("Wait screen enabled but no gameobject was set! Interstitial will not be delayed..");
  }
  if (auto ad = intAds_[static_cast<std::size_t>(interstitialRefId)]) impl_->Post([ad] { ad->Show(); });
}

void AdMob_Manager::CancelInterstitialAd(int interstitialRefId) {
  // Withdraws only the wish to show. The advert goes on loading and stays ready for a later
  // request; one already on screen is not closed.
  ints_->wantedVisible.Set(interstitialRefId, false);
  impl_->Dbg("Got request to cancel interstitial..");
}

void AdMob_Manager::CancelInterstitialAd() {
  for (int i = 0; i < totalIntSlots(); ++i) CancelInterstitialAd(i);
}

void AdMob_Manager::DestroyInterstitialAd(int interstitialRefId) {
  if (!isAdMobInitialized() || !ValidSlot(*ints_, interstitialRefId)) return;
  // The flags are cleared at once and the destruction follows in a posted step, so a new load may
  // start straight away.
  Impl::ClearFlags(*ints_, interstitialRefId);
  impl_->Dbg("DestroyInterstitialAd()");
  if (auto ad = intAds_[static_cast<std::size_t>(interstitialRefId)]) impl_->Post([ad] { ad->Destroy(); });
}

void AdMob_Manager::DestroyInterstitialAd() {
  for (int i = 0; i < totalIntSlots(); ++i) DestroyInterstitialAd(i);
}

// ---- rewarded ----

void AdMob_Manager::LoadRewardAd(bool displayImmediately) {
  if (displayImmediately) {
    LoadRewardAd(true, 0);
    return;
  }
  for (int i = 0; i < totalRewardSlots(); ++i) LoadRewardAd(false, i);
}

void AdMob_Manager::LoadRewardAd(bool displayImmediately, int rewardRefId) {
  // Removed adverts do not matter here: rewarded adverts stay on offer.
  if (!impl_->Usable() || totalRewardSlots() == 0) return;
  impl_->Dbg(fmt::format("LoadRewardAd({})", B(displayImmediately)));
  if (SlotPending(*rewards_, rewardRefId)) {
    impl_->Dbg("Reward ad already pending/ready!");
    if (displayImmediately) {
      impl_->Dbg("Reward ad load wanted force show, so showing reward ad now!");
      ShowRewardAd(rewardRefId);
    }
    return;
  }
  impl_->Dbg("Reward ad loading!");
  // Set up before the flags are written, since an invalid id is turned away there.
  if (!impl_->SetUpReward(rewardRefId)) return;
  rewards_->isLoading.Set(rewardRefId, true);
  rewards_->wantedVisible.Set(rewardRefId, displayImmediately);
  auto ad = rewardAds_[static_cast<std::size_t>(rewardRefId)];
  impl_->Post([this, ad] { ad->LoadAd(impl_->BuildRequest()); });
}

void AdMob_Manager::LoadRewardAd(bool displayImmediately, int rewardRefId, bool forcedInternalCall) {
  // The callback names the two-argument load, so the forced form does not call itself.
  impl_->ForcedLoad(Format::Reward, displayImmediately, rewardRefId, forcedInternalCall,
                    [&](bool display) { LoadRewardAd(display, rewardRefId); });
}

void AdMob_Manager::ShowRewardAd(int rewardRefId) {
  // True means that a ready advert is waiting. In the other cases ShowReady has done what was
  // needed, which may include starting the load.
  if (!impl_->ShowReady(Format::Reward, rewardRefId, "ShowRewardAd()", [&] { LoadRewardAd(true, rewardRefId, true); }))
    return;
  if (auto ad = rewardAds_[static_cast<std::size_t>(rewardRefId)]) impl_->Post([ad] { ad->Show(); });
}

void AdMob_Manager::DestroyRewardAd(int rewardRefId) {
  if (!ValidSlot(*rewards_, rewardRefId)) return;
  Impl::ClearFlags(*rewards_, rewardRefId);
  impl_->Dbg("DestroyRewardAd()");
  if (auto* ad = At(rewardAds_, rewardRefId)) ad->Destroy();
}

void AdMob_Manager::DestroyRewardAd() {
  for (int i = 0; i < totalRewardSlots(); ++i) DestroyRewardAd(i);
}

// ---- rewarded interstitial ----

void AdMob_Manager::LoadRewardedInterstitialAd(bool displayImmediately, int rewardIntRefId) {
  if (!impl_->Usable() || totalRewardedIntSlots() == 0) return;
  impl_->Dbg(fmt::format("LoadRewardedInterstitialAd({})", B(displayImmediately)));
  if (SlotPending(*rewardedInts_, rewardIntRefId)) {
    impl_->Dbg("Rewarded Interstitial ad already pending/ready!");
    if (displayImmediately) {
      impl_->Dbg("Rewarded interstitial ad wanted force show, so showing rewarded interstitial ad now!");
      ShowRewardedInterstitialAd(rewardIntRefId);
    }
    return;
  }
  // The id is checked here because no set-up method runs before the flags are written, unlike with
  // the other formats.
  if (!ValidSlot(*rewardedInts_, rewardIntRefId)) return;
  impl_->Dbg("Rewarded Interstitial ad loading!");
  // Marked before the request is posted, so a second call made before the step runs finds the slot
  // pending.
  rewardedInts_->isLoading.Set(rewardIntRefId, true);
  rewardedInts_->wantedVisible.Set(rewardIntRefId, displayImmediately);
  impl_->Post([this, rewardIntRefId] { impl_->LoadRewardedInterstitialNow(rewardIntRefId); });
}

void AdMob_Manager::LoadRewardedInterstitialAd(bool displayImmediately, int rewardIntRefId, bool forcedInternalCall) {
  impl_->ForcedLoad(Format::RewardedInt, displayImmediately, rewardIntRefId, forcedInternalCall,
                    [&](bool display) { LoadRewardedInterstitialAd(display, rewardIntRefId); });
}

void AdMob_Manager::ShowRewardedInterstitialAd(int rewardIntRefId) {
  if (!impl_->ShowReady(Format::RewardedInt, rewardIntRefId, "ShowRewardedInterstitialAd()",
                        [&] { LoadRewardedInterstitialAd(true, rewardIntRefId, true); }))
    return;
  auto ad = rewardedIntAds_[static_cast<std::size_t>(rewardIntRefId)];
  // The slot is marked ready on the network's thread, before the posted step has stored the
  // advert. A show that falls in between finds nothing here, but ShowReady has set wantedVisible,
  // so that step shows the advert.
  if (!ad) return;
  // Copied together with the advert, so the reward is judged by the generation of the advert being
  // shown and not by whatever the slot holds later.
  std::function<bool()> live = impl_->rewardedIntLive_[static_cast<std::size_t>(rewardIntRefId)];
  // The network may report the reward of one showing more than once; it is passed on once.
  auto rewarded = std::make_shared<std::atomic<bool>>(false);
  Impl* impl = impl_.get();
  Impl::Poster toMain = impl_->ToMain();
  impl_->Post([impl, ad, live, rewarded, toMain] {
    ad->Show([impl, live, rewarded, toMain](const Reward& reward) {
      // An empty `live` is passed over, as calling an empty std::function would throw.
      if ((live && !live()) || rewarded->exchange(true)) return;
      toMain([impl, reward] {
        impl->Dbg("Rewarded Interstitial ad rewarded");
        OnRewardedInterstitialAdRewarded.Invoke(reward);
      });
    });
  });
}

void AdMob_Manager::DestroyRewardedInterstitialAd(int rewardIntRefId) {
  if (!ValidSlot(*rewardedInts_, rewardIntRefId)) return;
  Impl::ClearFlags(*rewardedInts_, rewardIntRefId);
  impl_->Dbg("DestroyRewardedInterstitialAd()");
  if (auto ad = rewardedIntAds_[static_cast<std::size_t>(rewardIntRefId)]) impl_->Post([ad] { ad->Destroy(); });
}

void AdMob_Manager::DestroyRewardedInterstitialAd() {
  for (int i = 0; i < totalRewardedIntSlots(); ++i) DestroyRewardedInterstitialAd(i);
}

// ---- banners ----

std::optional<AdSize> AdMob_Manager::SizeOf(BannerSizeType type) {
  switch (type) {
    case BannerSizeType::SMARTBANNER: return AdSize::SmartBanner();
    case BannerSizeType::BANNER: return AdSize::Banner();
    case BannerSizeType::LEADERBOARD: return AdSize::Leaderboard();
    case BannerSizeType::MEDIUMRECTANGLE: return AdSize::MediumRectangle();
    // No size means nothing to preload, and PreloadBanners skips the slot.
    case BannerSizeType::NONE: break;
  }
  return std::nullopt;
}

void AdMob_Manager::SetActiveBannerRefId(int bannerRefId) {
  // Hides first, which clears the wanted flag of every slot, the new one included. Code that wants
  // the new slot shown must set its flag after this call.
  HideBannerAd(false);
  shared_->activeBannerRefId.store(bannerRefId);
}

void AdMob_Manager::LoadBannerAd(AdSize adSize, AdPosition adPosition, bool displayImmediately, int bannerRefId) {
  // Initialisation is not required here, as an early request is still recorded for the preload.
  if (!enableAdMob || adsRemoved_) return;
  impl_->Dbg(fmt::format("LoadBannerAd({}, {}, {}, {})", SizeText(adSize), PositionName(adPosition),
                         B(displayImmediately), bannerRefId));
  if (!ValidSlot(*banners_, bannerRefId)) return;
  auto idx = static_cast<std::size_t>(bannerRefId);
  if (activeBannerRefId() != bannerRefId) SetActiveBannerRefId(bannerRefId);
  // Must follow the switch of the active slot above, which would wipe it out.
  banners_->wantedVisible.Set(bannerRefId, displayImmediately);
  // A direct request to display overrides open overlays. Their later ShowBannerAd(false) calls
  // then find a depth of 0 and simply show the banner.
  if (displayImmediately) bannerOverlayDepth_ = 0;

  // A banner is already there. The same size at the same place needs at most a show, the same size
  // elsewhere is moved without a new request, and another size needs a new view.
  if (SlotPending(*banners_, bannerRefId)) {
    const std::optional<AdSize>& remembered = bannerInMemorySize_[idx];
    if (remembered && *remembered == adSize) {
      const std::optional<AdPosition>& position = bannerInMemoryPosition_[idx];
      if (position && *position == adPosition && !bannerInMemoryUseXYPosition_[idx]) {
        if (!displayImmediately) return;
      } else {
        // The memory is updated even before the view can be moved, so that a retry or reload uses
        // the new place.
        bannerInMemoryPosition_[idx] = adPosition;
        bannerInMemoryUseXYPosition_[idx] = false;
        if (!isAdMobInitialized()) return;
        impl_->Dbg("Repositioning AdMob Banner to " + PositionName(adPosition));
        if (auto* view = At(bannerViews_, bannerRefId)) view->SetPosition(adPosition);
        if (!displayImmediately) return;
      }
      if (!banners_->isVisible.at(bannerRefId)) {
        if (activeBannerRefId() != bannerRefId) SetActiveBannerRefId(bannerRefId);
        ShowBannerAd(true);
      }
      return;
    }
    if (remembered)
      impl_->Dbg(fmt::format("Loaded banner size: {}x{} does not match wanted: {}x{}", remembered->Height(),
                             remembered->Width(), adSize.Height(), adSize.Width()));
    else
      impl_->Dbg("Banner in memory size not set..");
    // A view cannot be given another size, so it is destroyed and this same call is repeated some
    // frames later, when the slot is free.
    impl_->StartBannerReload([this, adSize, adPosition, displayImmediately, bannerRefId] {
      LoadBannerAd(adSize, adPosition, displayImmediately, bannerRefId);
    });
    return;
  }
  // Before initialisation a smart banner request only moves the slot's preload, and any other size
  // turns that preload off. wantedVisible was set above, and the preload takes it into account.
  if (isAdMobInitialized()) {
    if (!impl_->SetUpBanner(bannerRefId, adSize, adPosition, {})) return;
    auto view = bannerViews_[idx];
    impl_->Post([this, view] { view->LoadAd(impl_->BuildRequest()); });
    return;
  }
  // Not initialised yet: the request only changes what the preload will do.
  if (!(adSize == AdSize::SmartBanner()))
    preloadBannerType_[idx] = BannerSizeType::NONE;
  else
    preloadBannerPosition_[idx] = adPosition;
}

void AdMob_Manager::LoadBannerAd(AdSize adSize, int xPos, int yPos, bool displayImmediately, int bannerRefId) {
  if (!enableAdMob || adsRemoved_) return;
  impl_->Dbg(fmt::format("LoadBannerAd({}, {}, {}, {}, {})", SizeText(adSize), xPos, yPos, B(displayImmediately),
                         bannerRefId));
  if (!ValidSlot(*banners_, bannerRefId)) {
    impl_->SetUpBanner(bannerRefId, adSize, std::nullopt, {xPos, yPos});  // logs the invalid ref id
    return;
  }
  auto idx = static_cast<std::size_t>(bannerRefId);
  if (activeBannerRefId() != bannerRefId) SetActiveBannerRefId(bannerRefId);
  banners_->wantedVisible.Set(bannerRefId, displayImmediately);
  if (displayImmediately) bannerOverlayDepth_ = 0;

  if (SlotPending(*banners_, bannerRefId)) {
    const std::optional<AdSize>& remembered = bannerInMemorySize_[idx];
    if (remembered && *remembered == adSize) {
      if (!isAdMobInitialized()) return;
      impl_->Dbg(fmt::format("Repositioning AdMob Banner to {}, {}", xPos, yPos));
      // The step holds the view, so moving it cannot touch a deleted object if the slot is
      // replaced first.
      if (auto view = bannerViews_[idx]) impl_->Post([view, xPos, yPos] { view->SetPosition(xPos, yPos); });
      if (displayImmediately && !banners_->isVisible.at(bannerRefId)) {
        if (activeBannerRefId() != bannerRefId) SetActiveBannerRefId(bannerRefId);
        ShowBannerAd(true);
      }
      return;
    }
    impl_->StartBannerReload([this, adSize, xPos, yPos, displayImmediately, bannerRefId] {
      LoadBannerAd(adSize, xPos, yPos, displayImmediately, bannerRefId);
    });
    return;
  }
  if (isAdMobInitialized()) {
    if (!impl_->SetUpBanner(bannerRefId, adSize, std::nullopt, {xPos, yPos})) return;
    auto view = bannerViews_[idx];
    impl_->Post([this, view] { view->LoadAd(impl_->BuildRequest()); });
    return;
  }
  // The preload position is an anchor and cannot hold coordinates, so a smart banner asked for at
  // x, y before initialisation is preloaded at the top.
  if (adSize == AdSize::SmartBanner())
    preloadBannerPosition_[idx] = AdPosition::Top;
  else
    preloadBannerType_[idx] = BannerSizeType::NONE;
}

void AdMob_Manager::LoadBannerAd(int width, int height, AdPosition adLayout, bool displayImmediately) {
  if (!enableAdMob || adsRemoved_) return;
  // This form always uses slot 0.
  LoadBannerAd(AdSize(width, height), adLayout, displayImmediately, 0);
}

void AdMob_Manager::LoadBannerAd(int width, int height, int xPos, int yPos, bool displayImmediately,
                                 int bannerRefId) {
  if (!enableAdMob || adsRemoved_) return;
  LoadBannerAd(AdSize(width, height), xPos, yPos, displayImmediately, bannerRefId);
}

void AdMob_Manager::LoadBannerAd(bool displayImmediately, bool forcedInternalCall, int bannerRefId) {
  if (!enableAdMob || adsRemoved_ || !ValidSlot(*banners_, bannerRefId)) return;
  auto idx = static_cast<std::size_t>(bannerRefId);
  // The slot has had no banner yet, so there is no size to repeat.
  if (!bannerInMemorySize_[idx]) return;
  // The forced form loads without display and restores the wish at the end, so that a pending slot
  // does not lead from here back into ShowBannerAd.
  bool display = forcedInternalCall ? false : displayImmediately;
  AdSize size = *bannerInMemorySize_[idx];
  if (bannerInMemoryUseXYPosition_[idx])
    LoadBannerAd(size, bannerInMemoryPositionXY_[idx].x, bannerInMemoryPositionXY_[idx].y, display, bannerRefId);
  else
    LoadBannerAd(size, bannerInMemoryPosition_[idx].value_or(AdPosition::Top), display, bannerRefId);
  // After the load, because the load has just written false into this flag.
  if (forcedInternalCall) banners_->wantedVisible.Set(bannerRefId, displayImmediately);
}

void AdMob_Manager::ShowBannerAd(bool forceShow) {
  if (!enableAdMob || adsRemoved_) return;
  impl_->Dbg(fmt::format("ShowBannerAd({})", B(forceShow)));
  int active = activeBannerRefId();
  // With no overlay open, or when forced, the banner becomes wanted and the depth returns to 0.
  // Otherwise the call means that one overlay has closed. At depth 2 the first call leaves 1 and
  // returns; the second reaches 0 and restores the state saved by CountOverlay.
  if (bannerOverlayDepth_ <= 0 || forceShow) {
    banners_->wantedVisible.Set(active, true);
    bannerOverlayDepth_ = 0;
  } else {
    impl_->Dbg(fmt::format("bannerOverlayDepth was {}", bannerOverlayDepth_));
    --bannerOverlayDepth_;
    if (bannerOverlayDepth_ > 0) return;
    impl_->Dbg(fmt::format("bannerOverlayDepth is now {} setting wanted visible state to {}", bannerOverlayDepth_,
                           B(bannerPrevState_)));
    banners_->wantedVisible.Set(active, bannerPrevState_);
    impl_->Dbg(std::string("Banner wanted set to prev state: ") + B(bannerPrevState_));
  }
  // The restored state may be false: a banner that was not wanted before the overlay is not
  // brought up by closing it.
  if (!banners_->wantedVisible.at(active) || banners_->isVisible.at(active)) return;
  // Nothing to show yet. The loaded handler shows the banner later, as its slot is marked wanted.
  if (!banners_->isReady.at(active)) {
    if (!banners_->isLoading.at(active))
      LoadBannerAd(true, true, active);
    else
      impl_->Dbg("Banner already loading, now we wait..");
    return;
  }
  if (!isAdMobInitialized()) return;
  // isVisible is not set here; the opening report sets it once the network has really shown the
  // banner.
  if (auto view = bannerViews_[static_cast<std::size_t>(active)]) impl_->Post([view] { view->Show(); });
}

void AdMob_Manager::ShowBannerAd(int bannerRefId, bool forceShow) {
  // Only on a change, because the switch hides all banners and would make one already on screen
  // flicker.
  if (activeBannerRefId() != bannerRefId) SetActiveBannerRefId(bannerRefId);
  ShowBannerAd(forceShow);
}

void AdMob_Manager::HideBannerAd(bool isOverlay) {
  impl_->Dbg(fmt::format("HideBannerAd({})", B(isOverlay)));
  // Before the loop, which clears the very flag that CountOverlay saves.
  if (isOverlay) impl_->CountOverlay();
  impl_->Dbg(fmt::format("bannerOverlayDepth is now {}", bannerOverlayDepth_));
  for (int i = 0; i < totalBannerSlots(); ++i) {
    // Slots that are neither wanted nor visible are skipped, which saves a posted hide for each.
    if (!banners_->wantedVisible.at(i) && !banners_->isVisible.at(i)) continue;
    banners_->wantedVisible.Set(i, false);
    // Cleared at once, without waiting for a report, so that a ShowBannerAd right afterwards does
    // not take the banner for visible and return.
    banners_->isVisible.Set(i, false);
    if (auto view = bannerViews_[static_cast<std::size_t>(i)]; view && isAdMobInitialized())
      impl_->Post([view] { view->Hide(); });
  }
}

void AdMob_Manager::HideBannerAd(int bannerRefId, bool isOverlay) {
  impl_->Dbg(fmt::format("HideBannerAd({}, {})", bannerRefId, B(isOverlay)));
  // Only the active banner's state is saved for overlays, so hiding another slot must not add to
  // the depth.
  if (isOverlay && bannerRefId == activeBannerRefId()) impl_->CountOverlay();
  impl_->Dbg(fmt::format("bannerOverlayDepth is now {}", bannerOverlayDepth_));
  if (!ValidSlot(*banners_, bannerRefId)) return;
  banners_->wantedVisible.Set(bannerRefId, false);
  banners_->isVisible.Set(bannerRefId, false);
  if (auto view = bannerViews_[static_cast<std::size_t>(bannerRefId)]; view && isAdMobInitialized())
    impl_->Post([view] { view->Hide(); });
}

void AdMob_Manager::DestroyBannerAd(bool forceDestroy) {
  impl_->Dbg(fmt::format("DestroyBannerAd({})", B(forceDestroy)));
  int active = activeBannerRefId();
  auto* view = At(bannerViews_, active);
  if (forceDestroy || !view) {
    Impl::ClearFlags(*banners_, active);
  }
  if (!view) return;
  // Without force the banner is only hidden and stays loaded for a quick return.
  if (!forceDestroy) {
    HideBannerAd(false);
    return;
  }
  // The view stays in its slot until SetUpBanner replaces it, but none of its reports reach the
  // handlers any more.
  impl_->UnsubscribeBanner(static_cast<std::size_t>(active));
  // Reports still on their way for this view are ignored from now on.
  banners_->generation.Set(active, banners_->generation.at(active) + 1);
  if (isAdMobInitialized()) {
    // A shared reference, so the view still exists when the posted step destroys it.
    auto keep = bannerViews_[static_cast<std::size_t>(active)];
    impl_->Post([keep] { keep->Destroy(); });
  }
}

void AdMob_Manager::DestroyBannerAd(int bannerRefId, bool forceDestroy) {
  // The other overload works on the active slot, so the slot to destroy has to become active
  // first, which also hides every other banner.
  if (activeBannerRefId() != bannerRefId) SetActiveBannerRefId(bannerRefId);
  DestroyBannerAd(forceDestroy);
}

}  // namespace tg
