#pragma once
// The simulated advertising network behind sdk/ads/MobileAds.h, and its controls for the host,
// the automation driver and tests.
//
// Every load, show and initialisation is answered after a delay on the real-time clock the engine
// gives (the driver's frames advance it; nothing sleeps): the network keeps the answers that are
// not due yet, and Tick() - run at the start and the end of every frame by NetworkModule - hands
// the due ones to the network's worker thread, which raises the advert's events there. In the worker's gated mode the
// host's Worker::DeliverAllWorkers() lets them run at the start of the next frame.
//
// Whether a load fills, finds no fill or fails with an error code is decided when the load is
// made, from the settings of its ad unit id and a random source of that unit seeded from the
// launch seed: with the same seed, a unit's n-th load has the same outcome in every run, whatever
// the other units do. The driver's `ads` commands override the settings for a run.
//
// Full-screen adverts stay on screen until Watch() (a rewarded one reports its reward, then
// closes) or Close() (no reward). Banner views are kept in a registry with their size, anchor or
// x/y position and visible flag. Every load and show is recorded.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Engine.h"
#include "sdk/ads/MobileAds.h"

namespace engine {
class Worker;
}

namespace sdk::ads {

enum class AdFormat { Interstitial, Rewarded, RewardedInterstitial, Banner };
constexpr std::size_t kAdFormatCount = 4;
/// "interstitial", "rewarded", "rewardedinterstitial", "banner".
const char* FormatName(AdFormat format);
std::optional<AdFormat> ParseFormat(const std::string& name);

/// How one ad unit answers. Every field may be left out of a settings entry; it then comes from
/// the format's entry, then from the "default" unit entry, then from these values.
struct UnitSettings {
  double fillRate = 1;       // chance that a load that did not fail fills
  double errorRate = 0;      // chance that a load fails with errorCode
  int errorCode = kErrorNetwork;
  double loadDelay = 1;      // seconds of real time before a load is answered
  double loadJitter = 0;     // up to this many seconds more, drawn per load
  double showFailRate = 0;   // chance that a show fails
  Reward reward;
  bool rewardTwice = false;  // a watched rewarded advert reports its reward twice
  bool operator==(const UnitSettings&) const = default;
};

/// A mediation adapter and when it becomes ready.
struct AdapterSettings {
  enum class Readiness { Now, Late, Never };
  std::string name;
  Readiness readiness = Readiness::Now;
  int readyAfterPolls = 0;   // Late: reads NotReady this many times, then Ready
  std::string description;
  int latency = 0;
  bool operator==(const AdapterSettings&) const = default;
};

struct NetworkSettings {
  double initDelay = 0.2;    // seconds before Initialize answers
  double showDelay = 0.2;    // seconds between Show and the advert opening (or its show failure)
  std::vector<AdapterSettings> adapters;
  std::optional<AdError> inspectorError;  // the ad inspector fails to open with this
  /// The layers a unit's settings are merged from: the "default" unit entry (over the built-in
  /// values), then the format's entry, then the unit's own entry (each a checked JSON object).
  UnitSettings defaults;
  std::map<AdFormat, nlohmann::json> formats;
  std::map<std::string, nlohmann::json> units;

  /// The merged settings of `adUnitId` loaded as `format`.
  UnitSettings ForUnit(AdFormat format, const std::string& adUnitId) const;

  /// Parses the JSON settings text; nullopt with `error` set when it is not valid.
  static std::optional<NetworkSettings> Parse(const std::string& json, std::string& error);
  /// The adapters every settings file starts from when it names none: the four mediation
  /// networks, all ready at once.
  static std::vector<AdapterSettings> DefaultAdapters();
};

/// The consent the mediation adapters were given last.
struct ConsentState {
  std::optional<mediation::DataUseConsent> chartboost;
  std::optional<std::string> adColonyUserId;
  std::optional<bool> adColonyTestMode;
  std::optional<bool> adColonyGdprRequired;
  std::optional<std::string> adColonyConsentString;
  std::map<std::string, bool> metaData;  // "category.key" -> value (e.g. "gdpr.consent")
  bool operator==(const ConsentState&) const = default;
};

enum class LoadOutcome { Fill, NoFill, Error };

/// One load as the network saw it.
struct RequestRecord {
  long number = 0;  // counting from 1, all formats together
  double time = 0;  // real time of the request
  AdFormat format = AdFormat::Interstitial;
  std::string adUnitId;
  std::map<std::string, std::string> extras;
  RequestConfiguration configuration;
  ConsentState consent;
  LoadOutcome outcome = LoadOutcome::Fill;
  int errorCode = 0;
  double delay = 0;
  /// One line: `load N FORMAT "UNIT" t=T extras="k=v ..." test-devices="..." child-directed=...
  /// chartboost=... adcolony="..." metadata="..." -> fill|nofill|error CODE`.
  std::string Line() const;
};

/// One event of a full-screen advert or banner on screen: shows, opens, show failures, watches,
/// closes.
struct ShowRecord {
  long number = 0;
  double time = 0;
  AdFormat format = AdFormat::Interstitial;
  std::string adUnitId;
  std::string what;  // "show", "opened", "show-failed CODE", "watched", "closed", "reward TYPE AMOUNT"
  std::string Line() const;  // `show N FORMAT "UNIT" t=T WHAT`
};

/// A live banner view as it is on screen now.
struct BannerViewInfo {
  long id = 0;  // in order of creation
  std::string adUnitId;
  AdSize size = AdSize::Banner();
  std::optional<AdPosition> anchor;  // none: at x/y
  int x = 0, y = 0;
  bool visible = true;  // not hidden
  bool loaded = false;
  float widthPixels = 0, heightPixels = 0;
  bool onScreen() const { return visible && loaded; }
  /// `banner ID "UNIT" size=WxH|smart|adaptive-full|adaptive-W px=WxH anchor=Top|at=X,Y
  /// visible=B loaded=B`.
  std::string Line() const;
};

const char* AnchorName(AdPosition position);

class SimulatedNetwork {
 public:
  /// A new launch: the settings of `configFile` (none: the packaged ones), a new worker in the
  /// process's default mode, no answer pending, empty logs, no override, seed 1.
  static void Reset(std::optional<std::filesystem::path> configFile = std::nullopt);
  /// The settings file of this run: the override, else the packaged one.
  static std::filesystem::path ConfigFile();
  static void SetConfigFile(std::optional<std::filesystem::path> file);
  /// Reads the settings file; a missing or bad one is logged and the packaged default is used
  /// (and built-in values when that is unreadable too). False when the file was not used.
  static bool LoadConfig();
  static void Configure(NetworkSettings settings);
  static NetworkSettings Settings();
  /// Seeds the units' random sources (from the launch seed); their draws start again.
  static void Seed(std::uint32_t seed);

  /// Hands the answers due by the engine's real-time clock to the worker thread. Main thread,
  /// once per frame; costs one atomic read while nothing is due.
  static void Tick();
  /// The same by an explicit clock, for hosts without an engine (tests): sets the network's
  /// clock to `now` (seconds) first.
  static void Tick(double now);
  /// The network's clock: the engine's real time while an engine is current, else the last
  /// explicit Tick's.
  static double Now();
  static engine::Worker& worker();
  /// Answers handed to the worker or not yet due.
  static std::size_t PendingAnswers();

  // ---- the driver's controls ----
  /// Whether the next loads of `format` fill (true) or find no fill (false); nullopt: settings.
  static void SetFill(AdFormat format, std::optional<bool> fill);
  /// Every load takes this many seconds (nullopt: the settings' delays).
  static void SetLoadDelay(std::optional<double> seconds);
  /// The next show of `format` fails.
  static void FailNextShow(AdFormat format);
  /// The person watches the full-screen advert on screen (the last one opened) to its end:
  /// a rewarded advert reports its reward, then it closes. False when none is on screen.
  static bool Watch();
  /// The person closes the full-screen advert on screen early. False when none is on screen.
  static bool Close();
  /// The format of the full-screen advert on screen, if any.
  static std::optional<AdFormat> OnScreen();

  // ---- what the network saw ----
  static std::vector<RequestRecord> Requests();
  static std::vector<ShowRecord> Shows();
  /// Loads of `format` (nullopt: of every format) made at or after `since` seconds.
  static std::size_t RequestCount(std::optional<AdFormat> format, double since = 0);
  /// Every record line, loads and shows together in the order they happened.
  static std::vector<std::string> Lines();
  static std::vector<BannerViewInfo> Banners();
  /// The same into `out`, whose elements and their strings are reused: a host that asks every
  /// frame allocates nothing once the storage has grown to the banners there are.
  static void Banners(std::vector<BannerViewInfo>& out);
  /// When the full-screen advert on screen opened (network seconds), if one is on screen and
  /// has opened.
  static std::optional<double> OnScreenOpenedAt();
  static ConsentState Consent();
  static RequestConfiguration Configuration();
  static bool PausesAppDuringFullScreen();
  static int InitializeCalls();
  static int InspectorOpens();
};

/// Runs the network's Tick at the start of every frame (so loads made in the frame read its
/// time) and at its end (so answers due by then run at the start of the next frame).
class NetworkModule : public engine::EngineModule {
 public:
  void OnInput() override { SimulatedNetwork::Tick(); }
  void OnEndOfFrame() override { SimulatedNetwork::Tick(); }
};

}  // namespace sdk::ads
