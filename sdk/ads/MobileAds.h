#pragma once
// Stand-in for the mobile advertising SDK with its mediation adapters: what the advert manager
// calls and the events it hears. The one implementation is the simulated network
// (sdk/ads/SimulatedNetwork.h): every load and show is answered later from the network's own
// worker thread, so every event below fires ON THAT THREAD, never on the main thread. A
// subscriber may only touch what is safe there (atomic flags, the main-thread queue).
//
// Advert objects are handles: the network keeps what it needs of an advert alive on its own
// while an answer is pending, so destroying or dropping an object at any time is safe; once an
// object is destroyed it reports nothing more.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sdk::ads {

/// A list of handlers with C# event semantics: `id = event += handler`, `event -= id`. Safe to
/// subscribe, unsubscribe and raise from any thread at once; a raise calls the handlers that
/// were subscribed when it began, in the order they were added, outside any lock (so a handler
/// may subscribe or unsubscribe, itself included).
template <class... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;
  using Id = std::uint64_t;

  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  /// Adds a handler; the id removes it again. An empty handler is not added and gives 0.
  Id Subscribe(Handler handler) {
    if (!handler) return 0;
    std::lock_guard lock(mutex_);
    Id id = ++lastId_;
    auto next = std::make_shared<List>(list_ ? *list_ : List{});
    next->emplace_back(id, std::make_shared<const Handler>(std::move(handler)));
    list_ = std::move(next);
    return id;
  }
  /// Removes the handler of `id`; false when there was none.
  bool Unsubscribe(Id id) {
    std::lock_guard lock(mutex_);
    if (!list_) return false;
    auto next = std::make_shared<List>();
    next->reserve(list_->size());
    for (const auto& entry : *list_)
      if (entry.first != id) next->push_back(entry);
    bool removed = next->size() != list_->size();
    if (removed) list_ = next->empty() ? nullptr : std::move(next);
    return removed;
  }
  Id operator+=(Handler handler) { return Subscribe(std::move(handler)); }
  bool operator-=(Id id) { return Unsubscribe(id); }
  void Clear() {
    std::lock_guard lock(mutex_);
    list_.reset();
  }
  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return list_ ? list_->size() : 0;
  }

  /// Calls every handler (the network raises its events through this).
  void Raise(Args... args) const {
    std::shared_ptr<const List> list;
    {
      std::lock_guard lock(mutex_);
      list = list_;
    }
    if (!list) return;
    for (const auto& entry : *list) (*entry.second)(args...);
  }

 private:
  using List = std::vector<std::pair<Id, std::shared_ptr<const Handler>>>;
  mutable std::mutex mutex_;
  std::shared_ptr<const List> list_;
  Id lastId_ = 0;
};

// ---- errors and rewards ----

/// An error the network reports: a message, a numeric code and the full text.
struct AdError {
  int code = 0;
  std::string message;
  std::string domain = "sdk.ads";
  int GetCode() const { return code; }
  const std::string& GetMessage() const { return message; }
  /// The full text, e.g. "Code: 3, Message: No fill., Domain: sdk.ads".
  std::string ToString() const;
};

/// A failed load: the error and the mediation response (which networks were tried).
struct LoadAdError : AdError {
  std::string responseInfo;
  /// The mediation response as text.
  const std::string& GetResponseInfo() const { return responseInfo; }
};

/// Error codes the network uses.
enum ErrorCode : int {
  kErrorInternal = 0,
  kErrorInvalidRequest = 1,
  kErrorNetwork = 2,
  kErrorNoFill = 3,
  kErrorAlreadyUsed = 19,  // show of an advert already shown
  kErrorNotReady = 20,     // show before a load finished
  kErrorShowFailed = 21,   // the network could not present the advert
};

/// What a rewarded advert grants.
struct Reward {
  std::string type = "coins";
  double amount = 1;
  bool operator==(const Reward&) const = default;
};

// ---- initialisation ----

enum class AdapterState { NotReady, Ready };

/// One mediation adapter's state. Its state is live: an adapter that becomes ready later
/// reads NotReady now and Ready once the network says so (the manager polls it frame by frame).
class AdapterStatus {
 public:
  AdapterStatus() = default;
  AdapterState InitializationState() const;
  const std::string& Description() const;
  int Latency() const;  // milliseconds the adapter reported

  struct Live;  // the network's side
  explicit AdapterStatus(std::shared_ptr<const Live> live) : live_(std::move(live)) {}

 private:
  std::shared_ptr<const Live> live_;
};

/// The status handed to the initialisation callback: adapter name -> status, in a stable order
/// (the network's order of adapters).
class InitializationStatus {
 public:
  using AdapterMap = std::vector<std::pair<std::string, AdapterStatus>>;
  InitializationStatus() = default;
  explicit InitializationStatus(AdapterMap adapters) : adapters_(std::move(adapters)) {}
  const AdapterMap& GetAdapterStatusMap() const { return adapters_; }
  /// The adapter's status; nullopt for a name the network does not know.
  std::optional<AdapterStatus> getAdapterStatusForClassName(const std::string& name) const;

 private:
  AdapterMap adapters_;
};

// ---- requests ----

enum class TagForChildDirectedTreatment { Unspecified, True, False };

/// The global request configuration, applied to every later load.
struct RequestConfiguration {
  std::vector<std::string> testDeviceIds;
  TagForChildDirectedTreatment tagForChildDirectedTreatment = TagForChildDirectedTreatment::Unspecified;
  bool operator==(const RequestConfiguration&) const = default;
};

/// An ad request: string extras sent with the load.
class AdRequest {
 public:
  const std::map<std::string, std::string>& Extras() const { return extras_; }

  class Builder {
   public:
    Builder& AddExtra(const std::string& key, const std::string& value) {
      extras_[key] = value;
      return *this;
    }
    AdRequest Build() const {
      AdRequest request;
      request.extras_ = extras_;
      return request;
    }

   private:
    std::map<std::string, std::string> extras_;
  };

 private:
  std::map<std::string, std::string> extras_;
};

/// The SDK's global calls.
class MobileAds {
 public:
  /// Starts the SDK and its adapters; `onComplete` runs once, on the network's thread, with the
  /// adapters' statuses. Calling it again answers again with the same adapters.
  static void Initialize(std::function<void(const InitializationStatus&)> onComplete);
  static void SetRequestConfiguration(const RequestConfiguration& configuration);
  static RequestConfiguration GetRequestConfiguration();
  /// iOS: pause the app while a full-screen advert is shown.
  static void SetiOSAppPauseOnBackground(bool pause);
  /// Opens the ad inspector; `onClosed` gets an error, or nothing when it opened fine.
  static void OpenAdInspector(std::function<void(std::optional<AdError>)> onClosed);
};

// ---- per-network consent of the mediation adapters ----

namespace mediation {

enum class DataUseConsent { Behavioral, NonBehavioral };

struct Chartboost {
  static void AddDataUseConsent(DataUseConsent consent);
};

/// The AdColony adapter's app options; they take effect for the loads that follow.
struct AdColonyAppOptions {
  static void SetUserId(const std::string& userId);
  static void SetTestMode(bool testMode);
  static void SetGDPRRequired(bool required);
  static void SetGDPRConsentString(const std::string& consent);
};

/// The third consent-receiving network takes key/value metadata ("gdpr.consent" = bool).
class MetaData {
 public:
  explicit MetaData(std::string category) : category_(std::move(category)) {}
  void Set(const std::string& key, bool value) { values_[key] = value; }
  const std::string& Category() const { return category_; }
  const std::map<std::string, bool>& Values() const { return values_; }

 private:
  std::string category_;
  std::map<std::string, bool> values_;
};

struct MetaDataNetwork {
  static void SetMetaData(const MetaData& metaData);
};

}  // namespace mediation

// ---- full-screen adverts ----

struct AdObjectState;  // the network's side of an advert object

/// Every event a full-screen advert or a banner can raise. The network holds them beside its own
/// state of the object, so an answer still pending when the object goes away raises nothing
/// into freed memory; each advert class exposes the ones of its format.
struct AdEvents {
  Event<> loaded;
  Event<const LoadAdError&> failedToLoad;
  Event<> opening;
  Event<> closed;
  Event<const Reward&> earnedReward;
  Event<const AdError&> failedToShow;
};

/// What every advert object has: its unit id, its events and Destroy. Destroying (or dropping)
/// the object ends it: nothing it had pending is reported any more.
class AdObject {
 public:
  AdObject(const AdObject&) = delete;
  AdObject& operator=(const AdObject&) = delete;

  void Destroy();
  const std::string& AdUnitId() const;

 protected:
  explicit AdObject(std::shared_ptr<AdObjectState> state);
  ~AdObject();
  std::shared_ptr<AdObjectState> state_;

 public:
  std::shared_ptr<AdEvents> events_;  // before the derived classes' event references into it
};

/// An interstitial or rewarded advert: load, then show once loaded; a shown advert is used up.
class FullScreenAd : public AdObject {
 public:
  void LoadAd(const AdRequest& request);
  void Show();
  bool IsLoaded() const;

 protected:
  using AdObject::AdObject;
};

/// An interstitial for one unit id.
class InterstitialAd : public FullScreenAd {
 public:
  explicit InterstitialAd(std::string adUnitId);

  Event<>& OnAdLoaded;
  Event<const LoadAdError&>& OnAdFailedToLoad;
  Event<>& OnAdOpening;
  Event<>& OnAdClosed;
};

/// A rewarded advert for one unit id: watched to its end it grants its reward, then closes.
class RewardedAd : public FullScreenAd {
 public:
  explicit RewardedAd(std::string adUnitId);

  Event<>& OnAdLoaded;
  Event<const LoadAdError&>& OnAdFailedToLoad;
  Event<>& OnAdOpening;
  Event<>& OnAdClosed;
  Event<const Reward&>& OnUserEarnedReward;
  Event<const AdError&>& OnAdFailedToShow;
};

/// A rewarded interstitial: loaded through the static Load, which hands over the object.
class RewardedInterstitialAd : public AdObject {
 public:
  using LoadCallback =
      std::function<void(std::shared_ptr<RewardedInterstitialAd> ad, std::optional<LoadAdError> error)>;
  /// Loads for `adUnitId`; `onLoaded` runs once on the network's thread with either the loaded
  /// advert or the load error.
  static void Load(const std::string& adUnitId, const AdRequest& request, LoadCallback onLoaded);

  /// Shows it; `onReward` runs on the network's thread when the person earns the reward.
  void Show(std::function<void(const Reward&)> onReward);

  Event<>& OnAdDidPresentFullScreenContent;
  Event<>& OnAdDidDismissFullScreenContent;
  Event<const AdError&>& OnAdFailedToPresentFullScreenContent;

  // The network creates these; use Load.
  explicit RewardedInterstitialAd(std::shared_ptr<AdObjectState> state);
};


// ---- banners ----

/// A banner size in density-independent points. Smart and anchored adaptive sizes take the
/// screen's width when shown.
class AdSize {
 public:
  enum class Type { Standard, SmartBanner, AnchoredAdaptive };
  static constexpr int FullWidth = -1;

  /// A custom size of `width` x `height`.
  AdSize(int width, int height) : width_(width), height_(height) {}

  static AdSize Banner() { return AdSize(320, 50); }
  static AdSize MediumRectangle() { return AdSize(300, 250); }
  static AdSize Leaderboard() { return AdSize(728, 90); }
  static AdSize SmartBanner() { return AdSize(FullWidth, 0, Type::SmartBanner); }
  /// The anchored adaptive size for `width` (FullWidth: the whole screen width) in the current
  /// orientation.
  static AdSize GetCurrentOrientationAnchoredAdaptiveBannerAdSizeWithWidth(int width) {
    return AdSize(width, 0, Type::AnchoredAdaptive);
  }
  static AdSize AnchoredAdaptiveFullWidth() { return GetCurrentOrientationAnchoredAdaptiveBannerAdSizeWithWidth(FullWidth); }

  int Width() const { return width_; }
  int Height() const { return height_; }
  Type AdType() const { return type_; }
  bool operator==(const AdSize&) const = default;

 private:
  AdSize(int width, int height, Type type) : width_(width), height_(height), type_(type) {}
  int width_;
  int height_;
  Type type_ = Type::Standard;
};

enum class AdPosition { Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight, Center };



/// A banner view at an anchor or an x/y position. It is on screen once loaded unless hidden;
/// appearing on screen is reported as opening and being hidden as closed.
class BannerView : public AdObject {
 public:
  BannerView(std::string adUnitId, AdSize size, AdPosition position);
  BannerView(std::string adUnitId, AdSize size, int x, int y);

  void LoadAd(const AdRequest& request);
  void Show();
  void Hide();
  void SetPosition(AdPosition position);
  void SetPosition(int x, int y);
  /// Width and height on screen in pixels.
  float GetWidthInPixels() const;
  float GetHeightInPixels() const;

  Event<>& OnAdLoaded;
  Event<const LoadAdError&>& OnAdFailedToLoad;
  Event<>& OnAdOpening;
  Event<>& OnAdClosed;
};

}  // namespace sdk::ads
