/*
 * Decides which store the build belongs to and announces the end of store setup. Awake settles the
 * target store and reads the portal configuration if needed; Start then leads to OnSuccess or
 * OnFailure, at once for ordinary stores and through the portal's service start for portal builds.
 * Both outcomes end with OnStoreInitializeFinished, after the more specific event. The static
 * queries work from the claimed instance and have fallbacks for when there is none.
 */
#include "services/CrossPlatformManager.h"

#include <cctype>

#include "engine/Engine.h"
#include "engine/Log.h"
#include "services/FirebaseAnalyticsManager.h"
#include "services/FirebaseManager.h"
#include "services/ServiceInstance.h"

namespace tg {

ENGINE_DEFINE_TYPE(CrossPlatformManager)

Ref<CrossPlatformManager> CrossPlatformManager::instance;
StaticEvent<> CrossPlatformManager::OnStoreInitializeFinished;
StaticEvent<> CrossPlatformManager::OnStoreInitializeSuccessful;
StaticEvent<std::string> CrossPlatformManager::OnStoreInitializeFailed;

const EnumInfo& EnumInfoOf(AppStore) {
  static const EnumInfo info{"AppStore", {{1, "GooglePlay"}, {2, "AmazonAppStore"}, {3, "Portal"}}};
  return info;
}

const EnumInfo& EnumInfoOf(PortalStore) {
  // Values and names must stay in step with the enum, because lookups cast between the two. The
  // names must also stay upper case, since ResolvePortalStore compares them with upper-cased text.
  static const EnumInfo info{"PortalStore",
                             {{0, "UNKNOWN"},
                              {1, "PORTALSANDBOX"},
                              {2, "SAMSUNGGALAXYSTORE"},
                              {3, "QOOAPP"},
                              {4, "ONESTORE"},
                              {5, "APPTUTTI"},
                              {6, "HTC"},
                              {7, "XIAOMI"},
                              {8, "XIAOMISTORE"},
                              {9, "XIAOMISTORECN"},
                              {10, "HUAWEI"},
                              {11, "TPAY"},
                              {12, "UPTODOWN"},
                              {13, "LEGIONREALM"},
                              {14, "SHAREIT"},
                              {15, "JIOGAMESSTORE"},
                              {16, "JIO"}}};
  return info;
}


void AppAttributes::Reflect(FieldVisitor& v) {
  v.Field("appKey", appKey);
  v.Field("portalStore", portalStore);
  v.Field("clientId", clientId);
  v.Field("cloudProjectId", cloudProjectId);
}

void CrossPlatformManager::Reflect(FieldVisitor& v) {
  v.Field("targetAndroidStore", targetAndroidStore);
  v.Field("portalStoreInfo", portalStoreInfo);
  v.Field("hasInitialized", hasInitialized_);
}

// Besides the instance, the listeners are dropped, so subscribers of an earlier launch are not
// called in the next one.
void CrossPlatformManager::ResetStatics() {
  instance.reset();
  OnStoreInitializeFinished.Clear();
  OnStoreInitializeSuccessful.Clear();
  OnStoreInitializeFailed.Clear();
}

namespace {
std::string Upper(std::string s) {
  // The cast to unsigned char is required: toupper is undefined for negative char values, which
  // bytes outside ASCII can be.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
bool DebugMode() { return FirebaseManager::instance && FirebaseManager::instance->debugMode; }
}  // namespace

void CrossPlatformManager::Awake() {
  // A copy that does not get the role stops here, and Start checks `role_` too, so it neither
  // reads the configuration nor fires the events.
  if (!(role_ = ClaimInstance(instance, this))) return;
  // The override has to be applied before the test below, as it can turn a build into a portal
  // build or the reverse.
  if (auto store = sdk::BuildStoreSetting::override()) targetAndroidStore = *store;
  if (targetAndroidStore == sdk::AndroidStore::Portal) ReadPortalConfig();
}

void CrossPlatformManager::OnDestroy() {
  ReleaseInstance(instance, this);
}

void CrossPlatformManager::Start() {
  if (!role_) return;
  if (targetAndroidStore != sdk::AndroidStore::Portal) {
    // Runs inside Start, so on these stores the events fire in this call and not in a later frame.
    OnSuccess();
    return;
  }
  // The answer comes in a later frame, when this component may be gone. The callbacks therefore
  // hold a Ref and check it before use.
  Ref<CrossPlatformManager> self(this);
  sdk::Portal::InitStoreService(
      [self] {
        if (auto* m = self.get()) m->OnSuccess();
      },
      [self](std::string error) {
        if (auto* m = self.get()) m->OnFailure(error);
      });
}

// The order matters to listeners: by the time the events fire, hasInitialized() is true, the
// portal configuration has been read again and the store has been reported.
void CrossPlatformManager::OnSuccess() {
  Debug::Log("Store Initialization Successful");
  hasInitialized_ = true;
  if (targetAndroidStore == sdk::AndroidStore::Portal) ReadPortalConfig();
  ReportStore();
  OnStoreInitializeSuccessful.Invoke();
  OnStoreInitializeFinished.Invoke();
}

void CrossPlatformManager::OnFailure(const std::string& error) {
  Debug::LogError("Store Initialization Failed - " + error);
  // No store test is needed, since only the portal branch of Start leads here. `hasInitialized_`
  // is not set and no store is reported, but Finished still fires, so code waiting for it goes on.
  ReadPortalConfig();
  OnStoreInitializeFailed.Invoke(error);
  OnStoreInitializeFinished.Invoke();
}

void CrossPlatformManager::CheckPortalStore() {
  if (targetAndroidStore == sdk::AndroidStore::Portal) ReadPortalConfig();
}

void CrossPlatformManager::ReadPortalConfig() {
  sdk::PortalAppAttributes read;
  std::string text, error;
  switch (sdk::Portal::ReadConfig(read, text, error)) {
    case sdk::Portal::ReadResult::Missing:
      Debug::LogError("The distribution portal's configuration file is missing: " + error +
                      ". This build must be rebuilt through the distribution portal.");
      return;
    case sdk::Portal::ReadResult::Malformed:
      // What was read before stays; a broken file never half-replaces it.
      Debug::LogError("The distribution portal's configuration file cannot be read: " + error +
                      ". The store stays as it was; rebuild through the distribution portal.");
      return;
    case sdk::Portal::ReadResult::Ok:
      break;
  }
  // Reached only after a full, valid read, and replaces all four fields together; a field absent
  // from the file becomes empty here.
  portalStoreInfo = {read.appKey, read.portalStore, read.clientId, read.cloudProjectId};
  Debug::Log("Read the distribution portal's configuration: store " + read.portalStore);
  // The raw text holds the whole file, including appKey and clientId, so it is logged only in
  // debug mode.
  if (DebugMode()) Debug::Log(text);
}

// A portal build reports the configured text as it stands, not the resolved PortalStore, so a
// store name unknown to the enum still reaches analytics. Other builds report the enum name, such
// as "AmazonAppStore".
void CrossPlatformManager::ReportStore() {
  std::string name;
  if (targetAndroidStore == sdk::AndroidStore::Portal)
    name = portalStoreInfo.portalStore;
  else
    name = std::string(EnumInfoOf(GetActiveStore()).NameOf(static_cast<int>(GetActiveStore())));
  FirebaseAnalyticsManager::LogEvent("app_store", "name", name);
  FirebaseAnalyticsManager::SetUserProperty("app_store", name);
}

AppStore CrossPlatformManager::GetActiveStore() {
  // Without an instance the run's override decides, then GooglePlay. NotSpecified also ends up as
  // GooglePlay through the default case.
  sdk::AndroidStore target = instance ? instance->targetAndroidStore : sdk::BuildStoreSetting::override().value_or(sdk::AndroidStore::GooglePlay);
  switch (target) {
    case sdk::AndroidStore::Portal: return AppStore::Portal;
    case sdk::AndroidStore::AmazonAppStore: return AppStore::AmazonAppStore;
    default: return AppStore::GooglePlay;
  }
}

// Tries the strictest rule first: the exact name in any letter case, then a number, then a member
// name contained in the text. So "huawei" and "10" both give HUAWEI, and so does "Huawei-EU" by
// the last rule.
PortalStore CrossPlatformManager::ResolvePortalStore(const std::string& storeName) {
  if (storeName.empty()) return PortalStore::UNKNOWN;
  std::string upper = Upper(storeName);
  const EnumInfo& info = EnumInfoOf(PortalStore{});
  if (auto v = info.ValueOf(upper)) return static_cast<PortalStore>(*v);
  // A number names the member of that value (only the values that exist).
  if (upper.find_first_not_of("0123456789") == std::string::npos && upper.size() <= 3) {
    int n = std::stoi(upper);
    if (!info.NameOf(n).empty()) return static_cast<PortalStore>(n);
  }
  for (const auto& [value, name] : info.members)
    if (upper.find(name) != std::string::npos) return static_cast<PortalStore>(value);
  return PortalStore::UNKNOWN;
}

PortalStore CrossPlatformManager::GetActivePortalStore() {
  if (!instance) return PortalStore::UNKNOWN;
  return ResolvePortalStore(instance->portalStoreInfo.portalStore);
}

std::string CrossPlatformManager::PortalStoreDisplayName(PortalStore store) {
  switch (store) {
    case PortalStore::PORTALSANDBOX: return "Portal Sandbox Store";
    case PortalStore::SAMSUNGGALAXYSTORE: return "Galaxy Store";
    case PortalStore::QOOAPP: return "QooApp Game Store";
    case PortalStore::ONESTORE: return "OneStore";
    case PortalStore::APPTUTTI: return "APPTUTTi Store";
    case PortalStore::HTC: return "Viveport Store";
    case PortalStore::XIAOMI:
    case PortalStore::XIAOMISTORE:
    case PortalStore::XIAOMISTORECN: return "Mi GetApps Store";
    case PortalStore::HUAWEI: return "Huawei AppGallery Store";
    case PortalStore::TPAY: return "TPay Mobile Store";
    case PortalStore::UPTODOWN: return "Uptodown Store";
    case PortalStore::LEGIONREALM: return "Legion Realm Store";
    case PortalStore::JIOGAMESSTORE:
    case PortalStore::JIO: return "Jio Games Store";
    // An empty name tells GetCleanStoreName to use its generic text or the enum name.
    case PortalStore::UNKNOWN:
    case PortalStore::SHAREIT: return "";
  }
  return "";
}

// A letter starts a word unless it follows a letter, a digit or an apostrophe: "bob's 2nd shop"
// becomes "Bob's 2nd Shop".
std::string CrossPlatformManager::TitleCase(const std::string& text) {
  std::string out = text;
  bool start = true;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      c = static_cast<char>(start ? std::toupper(u) : std::tolower(u));
      start = false;
    } else {
      start = !std::isdigit(u) && c != '\'';
    }
  }
  return out;
}

std::string CrossPlatformManager::GetCleanStoreName(bool useGenericIfUnknown) {
  switch (GetActiveStore()) {
    case AppStore::GooglePlay: return "Google Play Store";
    case AppStore::AmazonAppStore: return "Amazon App Store";
    case AppStore::Portal: break;
  }
  PortalStore store = GetActivePortalStore();
  std::string display = PortalStoreDisplayName(store);
  if (!display.empty()) return display;
  // Only stores without a display name get here. SHAREIT gives "app store" when the generic text
  // is wanted, otherwise "Shareit", made from its enum name.
  if (useGenericIfUnknown) return "app store";
  std::string lower(EnumInfoOf(PortalStore{}).NameOf(static_cast<int>(store)));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return TitleCase(lower);
}

// Empty while there is no FirebaseManager instance, so callers must cope with an empty name.
std::string CrossPlatformManager::GetUniversalPackageName() {
  return FirebaseManager::instance ? FirebaseManager::instance->uniqueGameIdentifier : std::string();
}

}  // namespace tg
