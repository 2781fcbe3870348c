/*
 * Simulates an advert network inside the process: it decides how loads and shows turn out, records
 * them and reports the results later. The calls in namespace network take the lock, update the one
 * shared Network object and queue an Answer with a due time. Tick sets the clock and, once the
 * earliest answer is due, applies it under the lock and posts the job it returns to the worker
 * thread, which raises the events without the lock. No answer is delivered without a Tick.
 * Settings come from a JSON file and are layered per format and unit, with overrides that callers
 * can set on top.
 */
#include "sdk/ads/SimulatedNetwork.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "engine/Application.h"
#include "engine/Log.h"
#include "engine/Screen.h"
#include "engine/Time.h"
#include "engine/Worker.h"
#include "engine/persist/AtomicFile.h"
#include "sdk/ads/NetworkInternal.h"

namespace sdk::ads {

namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();

/// An answer of the network that is not due yet. `apply` runs on the main thread, under the
/// network's lock, when it falls due: it updates the network's own state and returns what the
/// worker thread is to raise (nothing for an advert destroyed in the meantime).
struct Answer {
  double due;
  // Grows with every queued answer and breaks ties, so answers due at the same moment are applied
  // in the order in which they were queued.
  long seq;
  std::function<std::function<void()>()> apply;
};

// All state guarded by the mutex. fill, loadDelay and failShow are overrides set by calls and come
// before the settings; Reset clears them, while Configure leaves them alone. requests and shows
// only grow until Reset, which is why a record's number can be taken from the size of its list.
struct Network {
  std::mutex mutex;
  NetworkSettings settings;
  std::optional<std::filesystem::path> configFile;
  std::uint32_t seed = 1;
  std::map<std::string, std::mt19937> random;  // one source per ad unit id
  std::array<std::optional<bool>, kAdFormatCount> fill{};
  std::optional<double> loadDelay;
  std::array<bool, kAdFormatCount> failShow{};
  std::vector<Answer> answers;  // sorted by (due, seq)
  long seq = 0;
  std::unique_ptr<engine::Worker> worker;
  std::vector<RequestRecord> requests;
  std::vector<ShowRecord> shows;
  std::vector<std::string> lines;
  std::vector<std::shared_ptr<AdObjectState>> onScreen;  // full-screen adverts, the last on top
  // Weak, so the list alone does not keep a banner alive; readers must lock each entry and skip
  // those that are gone or destroyed.
  std::vector<std::weak_ptr<AdObjectState>> banners;
  long lastBannerId = 0;
  ConsentState consent;
  RequestConfiguration configuration;
  bool pauseApp = false;
  int initializeCalls = 0;
  int inspectorOpens = 0;
};

// The clock and the earliest due answer live outside the lock: the per-frame check reads one
// atomic and nothing else while no answer is due.
std::atomic<double> gClock{0};
std::atomic<double> gNextDue{kNever};
// The format of the full-screen advert on top, -1 for none: the per-frame look at the screen
// takes no lock. Stored under the lock by every change of the list, so it is never stale.
std::atomic<int> gOnScreenTop{-1};

// Never destroyed: a worker job may still reach the network while the process exits.
Network& Net() {
  static Network& network = *new Network;
  return network;
}

/// Runs `f` on the network under its lock.
template <class F>
auto Locked(F f) {
  // The mutex is not recursive, so f must not call anything here that takes the lock itself. The
  // auto return type drops references, so a getter built on this hands out a copy made while the
  // lock is still held.
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  return f(n);
}

std::size_t Index(AdFormat format) { return static_cast<std::size_t>(format); }

/// Call under the lock after any change of `n.onScreen`.
void OnScreenChanged(const Network& n) {
  gOnScreenTop.store(n.onScreen.empty() ? -1 : static_cast<int>(n.onScreen.back()->format), std::memory_order_release);
}

/// A draw in [0, 1) from the unit's source, the same on every platform.
double Draw(Network& n, const std::string& unit) {
  auto it = n.random.find(unit);
  if (it == n.random.end()) {
    // FNV-1a of the unit id, mixed with the seed, so each unit has a stream of its own.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : unit) h = (h ^ c) * 16777619u;
    it = n.random.emplace(unit, std::mt19937(h ^ (n.seed * 2654435761u))).first;
  }
  // mt19937 yields the same 32-bit values everywhere, which the standard's distributions do not
  // promise, so the scaling is done by hand. The largest value, 4294967295, gives just under 1, so
  // a rate of 1 always hits and a rate of 0 never does.
  return static_cast<double>(it->second()) / 4294967296.0;
}

/// Queues an answer `delay` seconds from now. Caller holds the lock.
void Schedule(Network& n, double delay, std::function<std::function<void()>()> apply) {
  // A negative delay counts as 0. Nothing is applied here, even at delay 0: the answer waits for
  // the next Tick whose time has reached due. With the clock at 10, a delay of 1.5 makes it due at
  // 11.5.
  double due = gClock.load(std::memory_order_relaxed) + std::max(0.0, delay);
  Answer answer{due, ++n.seq, std::move(apply)};
  auto at = std::upper_bound(n.answers.begin(), n.answers.end(), answer, [](const Answer& a, const Answer& b) {
    return a.due < b.due || (a.due == b.due && a.seq < b.seq);
  });
  n.answers.insert(at, std::move(answer));
  gNextDue.store(n.answers.front().due, std::memory_order_release);
}

void RecordShow(Network& n, const AdObjectState& ad, std::string what) {
  ShowRecord record;
  record.number = static_cast<long>(n.shows.size()) + 1;
  record.time = gClock.load(std::memory_order_relaxed);
  record.format = ad.format;
  record.adUnitId = ad.adUnitId;
  record.what = std::move(what);
  n.lines.push_back(record.Line());
  n.shows.push_back(std::move(record));
}

const char* ChildDirectedName(TagForChildDirectedTreatment tag) {
  switch (tag) {
    case TagForChildDirectedTreatment::True:
      return "true";
    case TagForChildDirectedTreatment::False:
      return "false";
    case TagForChildDirectedTreatment::Unspecified:
      break;
  }
  return "unspecified";
}

// ---- settings ----

UnitSettings BuiltInUnit() { return UnitSettings{}; }

// Writes out only when v is valid, so a rejected value leaves the earlier setting in place. The
// NaN test is separate because both comparisons are false for NaN and would let it through.
bool ReadRate(const nlohmann::json& v, double& out, double max, const std::string& key, std::string& error) {
  if (!v.is_number() || v.get<double>() < 0 || v.get<double>() > max || std::isnan(v.get<double>())) {
    error = fmt::format("\"{}\" must be a number from 0 to {}", key, max);
    return false;
  }
  out = v.get<double>();
  return true;
}

/// Applies one partial unit entry over `unit`.
bool ApplyEntry(UnitSettings& unit, const nlohmann::json& entry, const std::string& where, std::string& error) {
  // Keys that are absent keep the value unit already had, which is what lets entries be layered.
  // On a failure the keys read before the bad one have already been applied, so a caller that must
  // reject the whole entry has to discard unit.
  if (!entry.is_object()) {
    error = where + " must be an object";
    return false;
  }
  for (const auto& [key, v] : entry.items()) {
    std::string what = where + "." + key;
    bool ok = true;
    if (key == "fill") {
      ok = ReadRate(v, unit.fillRate, 1, what, error);
    } else if (key == "errorRate") {
      ok = ReadRate(v, unit.errorRate, 1, what, error);
    } else if (key == "showFailRate") {
      ok = ReadRate(v, unit.showFailRate, 1, what, error);
    } else if (key == "delay") {
      ok = ReadRate(v, unit.loadDelay, 3600, what, error);
    } else if (key == "jitter") {
      ok = ReadRate(v, unit.loadJitter, 3600, what, error);
    } else if (key == "errorCode") {
      if (!v.is_number_integer()) {
        error = "\"" + what + "\" must be an integer";
        return false;
      }
      unit.errorCode = v.get<int>();
    } else if (key == "rewardType") {
      if (!v.is_string()) {
        error = "\"" + what + "\" must be a text";
        return false;
      }
      unit.reward.type = v.get<std::string>();
    } else if (key == "rewardAmount") {
      ok = ReadRate(v, unit.reward.amount, 1e9, what, error);
    } else if (key == "rewardTwice") {
      if (!v.is_boolean()) {
        error = "\"" + what + "\" must be true or false";
        return false;
      }
      unit.rewardTwice = v.get<bool>();
    } else {
      error = "unknown setting \"" + what + "\"";
      return false;
    }
    if (!ok) return false;
  }
  return true;
}

bool ParseAdapter(const nlohmann::json& entry, AdapterSettings& out, std::string& error) {
  if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
      entry["name"].get<std::string>().empty()) {
    error = "every adapter needs a \"name\"";
    return false;
  }
  out.name = entry["name"].get<std::string>();
  std::string where = "adapter \"" + out.name + "\"";
  for (const auto& [key, v] : entry.items()) {
    if (key == "name") continue;
    if (key == "ready") {
      std::string r = v.is_string() ? v.get<std::string>() : "";
      if (r == "now") {
        out.readiness = AdapterSettings::Readiness::Now;
      } else if (r == "late") {
        out.readiness = AdapterSettings::Readiness::Late;
      } else if (r == "never") {
        out.readiness = AdapterSettings::Readiness::Never;
      } else {
        error = where + ": \"ready\" must be \"now\", \"late\" or \"never\"";
        return false;
      }
    } else if (key == "afterPolls" || key == "latency") {
      if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 1000000) {
        error = where + ": \"" + key + "\" must be a whole number from 0";
        return false;
      }
      (key == "latency" ? out.latency : out.readyAfterPolls) = v.get<int>();
    } else if (key == "description") {
      if (!v.is_string()) {
        error = where + ": \"description\" must be a text";
        return false;
      }
      out.description = v.get<std::string>();
    } else {
      error = where + ": unknown setting \"" + key + "\"";
      return false;
    }
  }
  // Chosen after the loop because the text depends on the final readiness, and description may be
  // read before ready. An empty description in the file is replaced as well.
  if (out.description.empty())
    out.description = out.readiness == AdapterSettings::Readiness::Now ? "Ready" : "Initialization in progress.";
  return true;
}

/// The built-in values when no settings file can be read: every load fills after a second.
NetworkSettings BuiltInSettings() {
  NetworkSettings s;
  s.adapters = NetworkSettings::DefaultAdapters();
  s.defaults = BuiltInUnit();
  return s;
}

std::optional<NetworkSettings> ReadSettingsFile(const std::filesystem::path& file, std::string& error) {
  std::optional<std::string> text;
  try {
    text = engine::persist::ReadWholeFile(file);
  } catch (const std::exception& e) {
    error = e.what();
    return std::nullopt;
  }
  if (!text) {
    error = "the file cannot be read";
    return std::nullopt;
  }
  return NetworkSettings::Parse(*text, error);
}

std::filesystem::path PackagedConfig() { return engine::Application::dataPath() / "ads" / "network.json"; }

// ---- banners ----

float DpToPixels() {
  // 160 dpi is the density at which one dp is one pixel, so 480 dpi gives 3. A screen that reports
  // 0 or less is treated as 160 dpi, which also keeps later divisions by the scale valid.
  float dpi = engine::Screen::dpi();
  return (dpi > 0 ? dpi : 160.0f) / 160.0f;
}

/// The banner's size on screen in pixels: smart and adaptive sizes take the screen's width.
void SizeBanner(AdObjectState& banner) {
  // On a 1080 by 1920 screen at 480 dpi the scale is 3 and the height 640 dp. A smart banner is
  // then 50 dp high, so 1080 by 150 pixels. A full-width adaptive one is 360 dp wide; 360 * 50 /
  // 320 is 56.25, rounded to 56 dp, so it is 1080 by 168 pixels.
  float scale = DpToPixels();
  float screenWidth = static_cast<float>(engine::Screen::width());
  float screenHeightDp = static_cast<float>(engine::Screen::height()) / scale;
  const AdSize& size = banner.size;
  switch (size.AdType()) {
    case AdSize::Type::Standard:
      banner.widthPixels = static_cast<float>(size.Width()) * scale;
      banner.heightPixels = static_cast<float>(size.Height()) * scale;
      break;
    case AdSize::Type::SmartBanner: {
      banner.widthPixels = screenWidth;
      float heightDp = screenHeightDp <= 400 ? 32.0f : (screenHeightDp <= 720 ? 50.0f : 90.0f);
      banner.heightPixels = heightDp * scale;
      break;
    }
    case AdSize::Type::AnchoredAdaptive: {
      float widthDp = size.Width() == AdSize::FullWidth ? screenWidth / scale : static_cast<float>(size.Width());
      banner.widthPixels = widthDp * scale;
      // The height keeps the 320 by 50 proportion but stays within 50 to 90 dp: widths up to 320
      // dp give 50, and from 576 dp on they give 90.
      banner.heightPixels = std::clamp(std::round(widthDp * 50.0f / 320.0f), 50.0f, 90.0f) * scale;
      break;
    }
  }
}

void FillInfo(BannerViewInfo& info, const AdObjectState& b) {
  info.id = b.bannerId;
  info.adUnitId = b.adUnitId;
  info.size = b.size;
  info.anchor = b.anchor;
  info.x = b.x;
  info.y = b.y;
  info.visible = b.visible;
  info.loaded = b.loaded;
  info.widthPixels = b.widthPixels;
  info.heightPixels = b.heightPixels;
}

// Builds the job that raises one event of ad, picked by a member pointer. destroyed is tested when
// the job runs, not when it is built, because Destroy may be called in between. The captured
// pointer keeps the state alive until then.
std::function<void()> Raise(const std::shared_ptr<AdObjectState>& ad, Event<> AdEvents::*which) {
  return [ad, which] {
    if (!ad->destroyed.load()) ((*ad->events).*which).Raise();
  };
}

}  // namespace

// ---- names and lines ----

const char* FormatName(AdFormat format) {
  switch (format) {
    case AdFormat::Interstitial:
      return "interstitial";
    case AdFormat::Rewarded:
      return "rewarded";
    case AdFormat::RewardedInterstitial:
      return "rewardedinterstitial";
    case AdFormat::Banner:
      return "banner";
  }
  return "?";
}

std::optional<AdFormat> ParseFormat(const std::string& name) {
  for (AdFormat f : {AdFormat::Interstitial, AdFormat::Rewarded, AdFormat::RewardedInterstitial, AdFormat::Banner})
    if (name == FormatName(f)) return f;
  return std::nullopt;
}

const char* AnchorName(AdPosition position) {
  switch (position) {
    case AdPosition::Top:
      return "Top";
    case AdPosition::Bottom:
      return "Bottom";
    case AdPosition::TopLeft:
      return "TopLeft";
    case AdPosition::TopRight:
      return "TopRight";
    case AdPosition::BottomLeft:
      return "BottomLeft";
    case AdPosition::BottomRight:
      return "BottomRight";
    case AdPosition::Center:
      return "Center";
  }
  return "?";
}

std::string RequestRecord::Line() const {
  std::string extrasText;
  for (const auto& [k, v] : extras) extrasText += (extrasText.empty() ? "" : " ") + k + "=" + v;
  std::string devices;
  for (const auto& d : configuration.testDeviceIds) devices += (devices.empty() ? "" : " ") + d;
  auto opt = [](const auto& o) -> std::string {
    if (!o) return "unset";
    if constexpr (std::is_same_v<std::decay_t<decltype(*o)>, bool>)
      return *o ? "true" : "false";
    else
      return *o;
  };
  std::string chartboost = !consent.chartboost ? "unset"
                           : *consent.chartboost == mediation::DataUseConsent::Behavioral ? "behavioral"
                                                                                           : "non-behavioral";
  std::string metadata;
  for (const auto& [k, v] : consent.metaData) metadata += (metadata.empty() ? "" : " ") + k + "=" + (v ? "true" : "false");
  std::string result = outcome == LoadOutcome::Fill     ? "fill"
                       : outcome == LoadOutcome::NoFill ? "nofill"
                                                        : fmt::format("error {}", errorCode);
  return fmt::format(
      "load {} {} \"{}\" t={:.3f} extras=\"{}\" test-devices=\"{}\" child-directed={} chartboost={} "
      "adcolony=\"user={} test={} gdpr-required={} consent={}\" metadata=\"{}\" -> {}",
      number, FormatName(format), adUnitId, time, extrasText, devices,
      ChildDirectedName(configuration.tagForChildDirectedTreatment), chartboost, opt(consent.adColonyUserId),
      opt(consent.adColonyTestMode), opt(consent.adColonyGdprRequired), opt(consent.adColonyConsentString), metadata,
      result);
}

std::string ShowRecord::Line() const {
  return fmt::format("show {} {} \"{}\" t={:.3f} {}", number, FormatName(format), adUnitId, time, what);
}

std::string BannerViewInfo::Line() const {
  std::string sizeText;
  switch (size.AdType()) {
    case AdSize::Type::Standard:
      sizeText = fmt::format("{}x{}", size.Width(), size.Height());
      break;
    case AdSize::Type::SmartBanner:
      sizeText = "smart";
      break;
    case AdSize::Type::AnchoredAdaptive:
      sizeText = size.Width() == AdSize::FullWidth ? "adaptive-full" : fmt::format("adaptive-{}", size.Width());
      break;
  }
  std::string where = anchor ? std::string("anchor=") + AnchorName(*anchor) : fmt::format("at={},{}", x, y);
  return fmt::format("banner {} \"{}\" size={} px={}x{} {} visible={} loaded={}", id, adUnitId, sizeText,
                     std::lround(widthPixels), std::lround(heightPixels), where, visible, loaded);
}

// ---- settings ----

std::vector<AdapterSettings> NetworkSettings::DefaultAdapters() {
  std::vector<AdapterSettings> adapters;
  for (const char* name : {"AdMob", "Chartboost", "AdColony", "MetaDataNetwork"})
    adapters.push_back(AdapterSettings{name, AdapterSettings::Readiness::Now, 0, "Ready", 0});
  return adapters;
}

// Layers the settings from general to specific: defaults, then the format's entry, then the
// unit's. With defaults of fill 1 and delay 1, a format entry of fill 0.5 and delay 2, and a unit
// entry of delay 0, the result is fill 0.5 and delay 0. Errors can be ignored for entries that
// came through Parse, which has tried each of them already.
UnitSettings NetworkSettings::ForUnit(AdFormat format, const std::string& adUnitId) const {
  UnitSettings unit = defaults;
  std::string ignored;
  if (auto it = formats.find(format); it != formats.end()) ApplyEntry(unit, it->second, "", ignored);
  if (auto it = units.find(adUnitId); it != units.end()) ApplyEntry(unit, it->second, "", ignored);
  return unit;
}

// Builds complete settings from JSON text, or gives an empty result with the reason in error. It
// starts from the built-in values, so keys that are absent keep them, and it stops at the first
// unknown key or bad value, so a half-read file is never returned.
std::optional<NetworkSettings> NetworkSettings::Parse(const std::string& text, std::string& error) {
  nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    error = "not a JSON object";
    return std::nullopt;
  }
  NetworkSettings s;
  s.adapters = DefaultAdapters();
  s.defaults = BuiltInUnit();
  for (const auto& [key, v] : root.items()) {
    if (key == "initDelay" || key == "showDelay") {
      if (!ReadRate(v, key == "initDelay" ? s.initDelay : s.showDelay, 3600, key, error)) return std::nullopt;
    } else if (key == "adapters") {
      if (!v.is_array()) {
        error = "\"adapters\" must be a list";
        return std::nullopt;
      }
      s.adapters.clear();
      for (const auto& entry : v) {
        AdapterSettings adapter;
        if (!ParseAdapter(entry, adapter, error)) return std::nullopt;
        for (const auto& other : s.adapters)
          if (other.name == adapter.name) {
            error = "adapter \"" + adapter.name + "\" is listed twice";
            return std::nullopt;
          }
        s.adapters.push_back(std::move(adapter));
      }
    } else if (key == "inspectorError") {
      if (v.is_null()) continue;
      if (!v.is_object() || !v.contains("code") || !v["code"].is_number_integer() || !v.contains("message") ||
          !v["message"].is_string()) {
        error = "\"inspectorError\" must be null or {\"code\": N, \"message\": \"...\"}";
        return std::nullopt;
      }
      s.inspectorError = AdError{v["code"].get<int>(), v["message"].get<std::string>()};
    } else if (key == "formats") {
      if (!v.is_object()) {
        error = "\"formats\" must be an object";
        return std::nullopt;
      }
      for (const auto& [name, entry] : v.items()) {
        std::optional<AdFormat> format = ParseFormat(name);
        if (!format) {
          error = "unknown format \"" + name + "\" in \"formats\"";
          return std::nullopt;
        }
        // The entry is tried on a scratch object, then stored as raw JSON. Keeping the JSON
        // preserves which keys were named, so ForUnit can later override just those.
        UnitSettings check;
        if (!ApplyEntry(check, entry, "formats." + name, error)) return std::nullopt;
        s.formats[*format] = entry;
      }
    } else if (key == "units") {
      if (!v.is_object()) {
        error = "\"units\" must be an object";
        return std::nullopt;
      }
      for (const auto& [unit, entry] : v.items()) {
        UnitSettings check;
        if (!ApplyEntry(check, entry, "units." + unit, error)) return std::nullopt;
        if (unit != "default") s.units[unit] = entry;
      }
      // The default entry changes the defaults themselves and is not kept as a unit. It passed the
      // check in the loop above, so its result needs no test.
      if (v.contains("default")) ApplyEntry(s.defaults, v["default"], "units.default", error);
    } else {
      error = "unknown setting \"" + key + "\"";
      return std::nullopt;
    }
  }
  return s;
}

// ---- the network ----

void SimulatedNetwork::Reset(std::optional<std::filesystem::path> configFile) {
  // Brings the network back to its starting state: queue, records, overrides, consent and clock
  // are cleared, then the worker is replaced and the settings are read again. Adverts that callers
  // still hold are not marked destroyed; only the network's lists forget them. seq keeps counting,
  // since only its order matters.
  std::unique_ptr<engine::Worker> old;
  {
    Network& n = Net();
    std::lock_guard lock(n.mutex);
    old = std::move(n.worker);
    n.configFile = std::move(configFile);
    n.settings = BuiltInSettings();
    n.seed = 1;
    n.random.clear();
    n.fill = {};
    n.loadDelay.reset();
    n.failShow = {};
    n.answers.clear();
    n.requests.clear();
    n.shows.clear();
    n.lines.clear();
    n.onScreen.clear();
    OnScreenChanged(n);
    n.banners.clear();
    n.lastBannerId = 0;
    n.consent = {};
    n.configuration = {};
    n.pauseApp = false;
    n.initializeCalls = 0;
    n.inspectorOpens = 0;
    gNextDue.store(kNever);
    gClock.store(0);
  }
  // The old worker goes first, outside the lock: a job still running may call into the network.
  old.reset();
  auto worker = std::make_unique<engine::Worker>("ads-network");
  {
    Network& n = Net();
    std::lock_guard lock(n.mutex);
    n.worker = std::move(worker);
  }
  LoadConfig();
}

std::filesystem::path SimulatedNetwork::ConfigFile() {
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  return n.configFile ? *n.configFile : PackagedConfig();
}

void SimulatedNetwork::SetConfigFile(std::optional<std::filesystem::path> file) {
  Locked([&](Network& n) { n.configFile = std::move(file); });
}

// Reads the chosen file and falls back in two steps: a custom file that fails gives way to the
// packaged one, and if that fails too the built-in values are used. Some settings are therefore
// put in place in every case; the return value is true only when the chosen file itself was used.
bool SimulatedNetwork::LoadConfig() {
  std::filesystem::path file = ConfigFile();
  std::string error;
  std::optional<NetworkSettings> settings = ReadSettingsFile(file, error);
  bool used = settings.has_value();
  std::vector<std::string> notes;
  if (used) notes.push_back("settings \"" + file.string() + "\"");
  if (!settings) {
    notes.push_back("Advertising network settings " + file.string() + " not used (" + error + ")" +
                    (file == PackagedConfig() ? "; using built-in values" : "; using the packaged default"));
    engine::Debug::LogError(notes.back());
    if (file != PackagedConfig()) {
      std::string packagedError;
      settings = ReadSettingsFile(PackagedConfig(), packagedError);
      if (!settings) {
        notes.push_back("Packaged advertising network settings " + PackagedConfig().string() + " not used (" +
                        packagedError + "); using built-in values");
        engine::Debug::LogError(notes.back());
      }
    }
    if (!settings) settings = BuiltInSettings();
  }
  Configure(std::move(*settings));
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  n.lines.insert(n.lines.end(), notes.begin(), notes.end());
  return used;
}

void SimulatedNetwork::Configure(NetworkSettings settings) {
  Locked([&](Network& n) { n.settings = std::move(settings); });
}

NetworkSettings SimulatedNetwork::Settings() {
  return Locked([](Network& n) { return n.settings; });
}

void SimulatedNetwork::Seed(std::uint32_t seed) {
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  n.seed = seed;
  // Dropping the sources makes each unit start its stream afresh at its next draw, so giving the
  // same seed again replays the same numbers.
  n.random.clear();
}

void SimulatedNetwork::Tick() {
  // Without an engine there is no clock to read, so the last time given is used again; answers
  // queued with no delay still fall due.
  if (engine::Engine::CurrentOrNull())
    Tick(engine::Time::realtimeSinceStartup());
  else
    Tick(gClock.load(std::memory_order_relaxed));
}

namespace {
/// Applies the answers due at `now` and hands what they raise to the worker. Kept out of line,
/// so the per-frame check in Tick stays a load and a compare.
[[gnu::noinline]] void ApplyDue(double now) {
  Network& n = Net();
  std::vector<std::function<void()>> jobs;
  engine::Worker* worker = nullptr;
  {
    std::lock_guard lock(n.mutex);
    while (!n.answers.empty() && n.answers.front().due <= now) {
      Answer answer = std::move(n.answers.front());
      n.answers.erase(n.answers.begin());
      if (auto job = answer.apply()) jobs.push_back(std::move(job));
    }
    gNextDue.store(n.answers.empty() ? kNever : n.answers.front().due, std::memory_order_release);
    worker = n.worker.get();
  }
  if (!worker) return;
  // Posted after the lock is released and in order of due time. The events therefore run on the
  // worker thread without the lock, and a handler may call the network again.
  for (auto& job : jobs) worker->Post(std::move(job));
}
}  // namespace

void SimulatedNetwork::Tick(double now) {
  // The clock is stored first, so anything scheduled while the answers are applied or raised
  // counts from the new time.
  gClock.store(now, std::memory_order_relaxed);
  if (now < gNextDue.load(std::memory_order_acquire)) return;
  ApplyDue(now);
}

double SimulatedNetwork::Now() { return gClock.load(std::memory_order_relaxed); }

engine::Worker& SimulatedNetwork::worker() {
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  if (!n.worker) n.worker = std::make_unique<engine::Worker>("ads-network");
  return *n.worker;
}

std::size_t SimulatedNetwork::PendingAnswers() {
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  return n.answers.size() + (n.worker ? n.worker->Pending() : 0);
}

void SimulatedNetwork::SetFill(AdFormat format, std::optional<bool> fill) {
  // An empty value removes the override, and the unit's rates decide again. An override also rules
  // out random errors, because Load looks at it before the error rate.
  Locked([&](Network& n) { n.fill[Index(format)] = fill; });
}

void SimulatedNetwork::SetLoadDelay(std::optional<double> seconds) {
  // A negative time becomes 0. While set, it replaces both the unit's delay and its jitter.
  Locked([&](Network& n) { n.loadDelay = seconds ? std::optional<double>(std::max(0.0, *seconds)) : std::nullopt; });
}

void SimulatedNetwork::FailNextShow(AdFormat format) {
  // Show clears the flag as soon as it reads it, so it is spent even on a show that fails for
  // another reason.
  Locked([&](Network& n) { n.failShow[Index(format)] = true; });
}

namespace {

/// The person ends the full-screen advert on top, watched or not.
bool EndFullScreen(bool watched) {
  // The records and the removal from the screen happen now; the events follow at a later Tick. For
  // a watched rewarded advert with rewardTwice the records are watched, reward, reward, and the
  // job then raises the reward twice and closed last, so a listener has the reward before it hears
  // of the close.
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  if (n.onScreen.empty()) return false;
  std::shared_ptr<AdObjectState> ad = n.onScreen.back();
  n.onScreen.pop_back();
  OnScreenChanged(n);
  RecordShow(n, *ad, watched ? "watched" : "closed");
  std::optional<Reward> reward;
  int times = 0;
  // An interstitial never earns a reward, and an advert that was closed early does not either:
  // reward stays empty and times 0, so only closed is raised.
  if (watched && ad->format != AdFormat::Interstitial) {
    UnitSettings unit = n.settings.ForUnit(ad->format, ad->adUnitId);
    reward = unit.reward;
    times = unit.rewardTwice ? 2 : 1;
    for (int i = 0; i < times; ++i)
      RecordShow(n, *ad, fmt::format("reward {} {}", reward->type, reward->amount));
  }
  // Copied under the lock, because Destroy may clear the field before the job runs on the worker.
  std::function<void(const Reward&)> onReward = ad->onReward;
  Schedule(n, 0, [ad, reward, times, onReward] {
    return std::function<void()>([ad, reward, times, onReward] {
      if (ad->destroyed.load()) return;
      for (int i = 0; reward && i < times; ++i) {
        if (ad->format == AdFormat::RewardedInterstitial) {
          if (onReward) onReward(*reward);
        } else {
          ad->events->earnedReward.Raise(*reward);
        }
      }
      ad->events->closed.Raise();
    });
  });
  return true;
}

}  // namespace

bool SimulatedNetwork::Watch() { return EndFullScreen(true); }
bool SimulatedNetwork::Close() { return EndFullScreen(false); }

std::optional<AdFormat> SimulatedNetwork::OnScreen() {
  const int top = gOnScreenTop.load(std::memory_order_acquire);
  if (top < 0) return std::nullopt;
  return static_cast<AdFormat>(top);
}

std::vector<RequestRecord> SimulatedNetwork::Requests() {
  return Locked([](Network& n) { return n.requests; });
}

std::vector<ShowRecord> SimulatedNetwork::Shows() {
  return Locked([](Network& n) { return n.shows; });
}

std::size_t SimulatedNetwork::RequestCount(std::optional<AdFormat> format, double since) {
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  return static_cast<std::size_t>(std::count_if(n.requests.begin(), n.requests.end(), [&](const RequestRecord& r) {
    return (!format || r.format == *format) && r.time >= since;
  }));
}

std::vector<std::string> SimulatedNetwork::Lines() {
  return Locked([](Network& n) { return n.lines; });
}

std::vector<BannerViewInfo> SimulatedNetwork::Banners() {
  std::vector<BannerViewInfo> out;
  Banners(out);
  return out;
}

void SimulatedNetwork::Banners(std::vector<BannerViewInfo>& out) {
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  // The elements already in out are overwritten and only the surplus is cut off at the end, so a
  // caller that passes the same vector each frame avoids rebuilding it.
  std::size_t count = 0;
  for (const auto& weak : n.banners) {
    auto banner = weak.lock();
    if (!banner || banner->destroyed.load()) continue;
    if (count == out.size()) out.emplace_back();
    FillInfo(out[count++], *banner);
  }
  out.resize(count);
}

std::optional<double> SimulatedNetwork::OnScreenOpenedAt() {
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  if (n.onScreen.empty()) return std::nullopt;
  for (auto it = n.shows.rbegin(); it != n.shows.rend(); ++it)
    if (it->what == "opened") return it->time;
  return std::nullopt;
}

ConsentState SimulatedNetwork::Consent() {
  return Locked([](Network& n) { return n.consent; });
}

RequestConfiguration SimulatedNetwork::Configuration() {
  return Locked([](Network& n) { return n.configuration; });
}

bool SimulatedNetwork::PausesAppDuringFullScreen() {
  return Locked([](Network& n) { return n.pauseApp; });
}

int SimulatedNetwork::InitializeCalls() {
  return Locked([](Network& n) { return n.initializeCalls; });
}

int SimulatedNetwork::InspectorOpens() {
  return Locked([](Network& n) { return n.inspectorOpens; });
}

// ---- what the advert classes forward ----

namespace network {

std::shared_ptr<AdObjectState> NewAd(AdFormat format, std::string adUnitId, std::shared_ptr<AdEvents> events) {
  return std::make_shared<AdObjectState>(format, std::move(adUnitId), std::move(events));
}

void SetLoadCallback(const std::shared_ptr<AdObjectState>& ad, RewardedInterstitialAd::LoadCallback onLoaded) {
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  // Replaces a callback that is still waiting. The answer of a load takes it out of the field, so
  // each one set here serves one load at most.
  ad->onLoaded = std::move(onLoaded);
}

void SetRewardCallback(const std::shared_ptr<AdObjectState>& ad, std::function<void(const Reward&)> onReward) {
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  ad->onReward = std::move(onReward);
}

// Decides the whole outcome now, records it, and queues an answer that applies and reports it
// after the delay. A destroyed advert leaves no record and uses no draws.
void Load(const std::shared_ptr<AdObjectState>& ad, const AdRequest& request) {
  if (ad->destroyed.load()) return;
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  UnitSettings unit = n.settings.ForUnit(ad->format, ad->adUnitId);
  RequestRecord record;
  record.number = static_cast<long>(n.requests.size()) + 1;
  record.time = gClock.load(std::memory_order_relaxed);
  record.format = ad->format;
  record.adUnitId = ad->adUnitId;
  record.extras = request.Extras();
  record.configuration = n.configuration;
  record.consent = n.consent;
  // The draws are made in the same order for every load, whatever the override, so a unit's
  // n-th load sees the same numbers in every run of a seed.
  double errorDraw = Draw(n, ad->adUnitId);
  double fillDraw = Draw(n, ad->adUnitId);
  double jitterDraw = Draw(n, ad->adUnitId);
  // The override comes first, then the error rate, then the fill rate. With an error rate of 0.1
  // and a fill rate of 0.8, draws of 0.3 and 0.9 pass the error test and end in no fill.
  if (std::optional<bool> fill = n.fill[Index(ad->format)]) {
    record.outcome = *fill ? LoadOutcome::Fill : LoadOutcome::NoFill;
  } else if (errorDraw < unit.errorRate) {
    record.outcome = LoadOutcome::Error;
  } else {
    record.outcome = fillDraw < unit.fillRate ? LoadOutcome::Fill : LoadOutcome::NoFill;
  }
  record.errorCode = record.outcome == LoadOutcome::Fill     ? 0
                     : record.outcome == LoadOutcome::NoFill ? kErrorNoFill
                                                             : unit.errorCode;
  // Jitter only ever adds time: a delay of 1, a jitter of 0.5 and a draw of 0.4 give 1.2 seconds.
  record.delay = n.loadDelay ? *n.loadDelay : unit.loadDelay + unit.loadJitter * jitterDraw;
  n.lines.push_back(record.Line());

  std::optional<LoadAdError> error;
  if (record.outcome != LoadOutcome::Fill) {
    LoadAdError e;
    e.code = record.errorCode;
    e.message = record.outcome == LoadOutcome::NoFill ? "No fill." : fmt::format("Request failed (code {}).", e.code);
    std::string tried;
    for (const auto& adapter : n.settings.adapters)
      tried += (tried.empty() ? "" : ", ") + adapter.name + ": " + (record.outcome == LoadOutcome::NoFill ? "no fill" : "error");
    e.responseInfo = "Response ID: sim-" + std::to_string(record.number) + ", Adapters tried: [" + tried + "]";
    error = std::move(e);
  }
  double delay = record.delay;
  n.requests.push_back(std::move(record));

  Schedule(n, delay, [ad, error]() -> std::function<void()> {
    if (ad->destroyed.load()) return {};
    Network& net = Net();
    // Only a fill changes the state: a failed load leaves loaded and shown as they were. Clearing
    // shown lets the same object be shown once more.
    if (!error) {
      ad->loaded = true;
      ad->shown = false;
    }
    // A hidden banner loads without opening; SetBannerVisible records and raises its opening
    // later.
    bool appears = false;
    if (ad->format == AdFormat::Banner && !error && ad->visible) {
      appears = true;
      RecordShow(net, *ad, "opened");
    }
    RewardedInterstitialAd::LoadCallback onLoaded;
    // Taken out under the lock so that one callback answers one load; if the field is empty by
    // then, nothing is raised.
    if (ad->format == AdFormat::RewardedInterstitial) onLoaded = std::exchange(ad->onLoaded, nullptr);
    return [ad, error, appears, onLoaded] {
      if (ad->destroyed.load()) return;
      if (ad->format == AdFormat::RewardedInterstitial) {
        if (!onLoaded) return;
        if (error)
          onLoaded(nullptr, *error);
        else
          onLoaded(std::make_shared<RewardedInterstitialAd>(ad), std::nullopt);
        return;
      }
      if (error) {
        ad->events->failedToLoad.Raise(*error);
        return;
      }
      ad->events->loaded.Raise();
      if (appears) ad->events->opening.Raise();
    };
  });
}

void Show(const std::shared_ptr<AdObjectState>& ad) {
  if (ad->destroyed.load() || ad->format == AdFormat::Banner) return;
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  UnitSettings unit = n.settings.ForUnit(ad->format, ad->adUnitId);
  std::optional<AdError> failure;
  // Both the flag and the draw are consumed before the checks below, so a show costs one number of
  // the unit's stream whatever its result. A load, a show and a load use draws 1 to 3, 4 and 5 to
  // 7.
  bool forced = std::exchange(n.failShow[Index(ad->format)], false);
  double draw = Draw(n, ad->adUnitId);
  // shown is tested before loaded because a successful show sets one and clears the other: a
  // second show then reports that the ad was already used, not that it is not ready.
  if (ad->shown) {
    failure = AdError{kErrorAlreadyUsed, "The ad has already been shown."};
  } else if (!ad->loaded) {
    failure = AdError{kErrorNotReady, "The ad is not ready to be shown."};
  } else if (forced || draw < unit.showFailRate) {
    failure = AdError{kErrorShowFailed, "The ad failed to show."};
  }
  RecordShow(n, *ad, "show");
  if (!failure) {
    // Spent at once rather than when the answer falls due, so a second Show within showDelay fails
    // instead of opening the same ad twice.
    ad->shown = true;
    ad->loaded = false;
  }
  Schedule(n, n.settings.showDelay, [ad, failure]() -> std::function<void()> {
    if (ad->destroyed.load()) return {};
    Network& net = Net();
    if (failure) {
      RecordShow(net, *ad, fmt::format("show-failed {}", failure->code));
      // An interstitial has no show-failure event: it just never opens.
      if (ad->format == AdFormat::Interstitial) return {};
      return [ad, failure] {
        if (!ad->destroyed.load()) ad->events->failedToShow.Raise(*failure);
      };
    }
    // The screen is a stack: this advert goes on top, and Watch or Close ends it before those
    // beneath.
    net.onScreen.push_back(ad);
    OnScreenChanged(net);
    RecordShow(net, *ad, "opened");
    return Raise(ad, &AdEvents::opening);
  });
}

void Destroy(const std::shared_ptr<AdObjectState>& ad) {
  // The flag is set before the lock is taken, and exchange lets only the first call go on. Queued
  // answers are not removed: they see the flag and raise nothing. No closed event is raised, even
  // when the ad was on screen.
  if (!ad || ad->destroyed.exchange(true)) return;
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  std::erase(n.onScreen, ad);
  OnScreenChanged(n);
  ad->onLoaded = nullptr;
  ad->onReward = nullptr;
  if (ad->format == AdFormat::Banner)
    std::erase_if(n.banners, [&](const std::weak_ptr<AdObjectState>& w) {
      auto b = w.lock();
      return !b || b == ad;
    });
}

bool IsLoaded(const AdObjectState& ad) {
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  return ad.loaded && !ad.destroyed.load();
}

std::shared_ptr<AdObjectState> NewBanner(std::string adUnitId, std::shared_ptr<AdEvents> events, AdSize size,
                                         std::optional<AdPosition> anchor, int x, int y) {
  // The fields are filled in without the lock, as no other thread can reach the object until it is
  // pushed into n.banners.
  auto banner = std::make_shared<AdObjectState>(AdFormat::Banner, std::move(adUnitId), std::move(events));
  banner->size = size;
  banner->anchor = anchor;
  banner->x = x;
  banner->y = y;
  SizeBanner(*banner);
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  // Ids start at 1 after a Reset, so 0 marks a state that did not come from NewBanner.
  banner->bannerId = ++n.lastBannerId;
  std::erase_if(n.banners, [](const std::weak_ptr<AdObjectState>& w) { return w.expired(); });
  n.banners.push_back(banner);
  return banner;
}

void SetBannerVisible(const std::shared_ptr<AdObjectState>& banner, bool visible) {
  if (banner->destroyed.load()) return;
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  if (banner->visible == visible) return;
  banner->visible = visible;
  // Only the flag changes before the first load; the load's answer reads it and opens the banner
  // if it is visible by then.
  if (!banner->loaded) return;
  // A loaded banner appears or goes away: the view reports it as opening or closed.
  RecordShow(n, *banner, visible ? "opened" : "closed");
  Schedule(n, 0, [banner, visible] {
    return Raise(banner, visible ? &AdEvents::opening : &AdEvents::closed);
  });
}

void MoveBanner(const std::shared_ptr<AdObjectState>& banner, std::optional<AdPosition> anchor, int x, int y) {
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  banner->anchor = anchor;
  // With an anchor the coordinates have no meaning, so they are cleared instead of keeping old
  // ones.
  banner->x = anchor ? 0 : x;
  banner->y = anchor ? 0 : y;
}

float BannerWidthPixels(const AdObjectState& banner) {
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  return banner.widthPixels;
}

float BannerHeightPixels(const AdObjectState& banner) {
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  return banner.heightPixels;
}

void Initialize(std::function<void(const InitializationStatus&)> onComplete) {
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  ++n.initializeCalls;
  n.lines.push_back(fmt::format("initialize t={:.3f}", gClock.load(std::memory_order_relaxed)));
  // Copied now, so a later Configure does not alter the adapters this call will report.
  std::vector<AdapterSettings> adapters = n.settings.adapters;
  Schedule(n, n.settings.initDelay, [adapters, onComplete = std::move(onComplete)]() -> std::function<void()> {
    InitializationStatus::AdapterMap map;
    for (const auto& a : adapters) {
      auto live = std::make_shared<AdapterStatus::Live>();
      live->readiness = a.readiness;
      live->readyAfterPolls = a.readyAfterPolls;
      live->description = a.description;
      live->latency = a.latency;
      map.emplace_back(a.name, AdapterStatus(std::move(live)));
    }
    InitializationStatus status(std::move(map));
    return [status, onComplete] {
      if (onComplete) onComplete(status);
    };
  });
}

void SetConfiguration(const RequestConfiguration& configuration) {
  Locked([&](Network& n) { n.configuration = configuration; });
}

void SetPauseApp(bool pause) {
  Locked([&](Network& n) { n.pauseApp = pause; });
}

void OpenInspector(std::function<void(std::optional<AdError>)> onClosed) {
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  ++n.inspectorOpens;
  n.lines.push_back(fmt::format("inspector t={:.3f}", gClock.load(std::memory_order_relaxed)));
  // An empty error tells the callback that no error was set for the inspector. It is read now, so
  // later settings do not change it.
  std::optional<AdError> error = n.settings.inspectorError;
  Schedule(n, 0, [error, onClosed = std::move(onClosed)]() -> std::function<void()> {
    return [error, onClosed] {
      if (onClosed) onClosed(error);
    };
  });
}

void UpdateConsent(const std::function<void(ConsentState&)>& change) {
  Network& n = Net();
  std::lock_guard lock(n.mutex);
  // change edits the consent in place under the lock, so several fields can change as one step and
  // no load sees half of it. It must not call back into the network, which would wait for the same
  // lock.
  change(n.consent);
}

}  // namespace network

}  // namespace sdk::ads
