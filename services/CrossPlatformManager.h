#pragma once
// Store identity: which store this build belongs to, its display name, the "app_store" report to
// analytics, and the announcement that the store side is set up (the signal on which the house
// adverts start).
#include <string>

#include "engine/Component.h"
#include "engine/Events.h"
#include "engine/Reflection.h"
#include "sdk/portal/Portal.h"

namespace tg {
using namespace engine;

/// The active store; the values are used throughout the system.
enum class AppStore { GooglePlay = 1, AmazonAppStore = 2, Portal = 3 };
const EnumInfo& EnumInfoOf(AppStore);

/// The store a portal build was made for.
enum class PortalStore {
  UNKNOWN = 0,
  PORTALSANDBOX = 1,
  SAMSUNGGALAXYSTORE = 2,
  QOOAPP = 3,
  ONESTORE = 4,
  APPTUTTI = 5,
  HTC = 6,
  XIAOMI = 7,
  XIAOMISTORE = 8,
  XIAOMISTORECN = 9,
  HUAWEI = 10,
  TPAY = 11,
  UPTODOWN = 12,
  LEGIONREALM = 13,
  SHAREIT = 14,
  JIOGAMESSTORE = 15,
  JIO = 16,
};
const EnumInfo& EnumInfoOf(PortalStore);

/// The portal's configuration of this build (only `portalStore` is used).
struct AppAttributes {
  std::string appKey;
  std::string portalStore;
  std::string clientId;
  std::string cloudProjectId;
  void Reflect(FieldVisitor& v);
};

class CrossPlatformManager final : public Behaviour {
  ENGINE_TYPE(CrossPlatformManager, Behaviour)

 public:
  // Editor value: the build's target store (a run may override it, see sdk::BuildStoreSetting).
  sdk::AndroidStore targetAndroidStore = sdk::AndroidStore::GooglePlay;
  AppAttributes portalStoreInfo;

  static Ref<CrossPlatformManager> instance;
  static StaticEvent<> OnStoreInitializeFinished;
  static StaticEvent<> OnStoreInitializeSuccessful;
  static StaticEvent<std::string> OnStoreInitializeFailed;

  bool hasInitialized() const { return hasInitialized_; }

  void Awake() override;
  void Start() override;
  void OnDestroy() override;
  void Reflect(FieldVisitor& v) override;

  static AppStore GetActiveStore();
  static PortalStore GetActivePortalStore();
  static std::string GetCleanStoreName(bool useGenericIfUnknown);
  static std::string GetUniversalPackageName();
  /// On a portal build, reads the portal's configuration again.
  void CheckPortalStore();

  /// The rules of GetActivePortalStore for a configured store name.
  static PortalStore ResolvePortalStore(const std::string& storeName);
  /// Display name of a portal store; empty for the stores shown generically.
  static std::string PortalStoreDisplayName(PortalStore store);
  /// "Sharing Store" style: every word's first letter upper case, the rest lower case.
  static std::string TitleCase(const std::string& text);

  static void ResetStatics();

 private:
  void ReadPortalConfig();
  void OnSuccess();
  void OnFailure(const std::string& error);
  void ReportStore();
  bool hasInitialized_ = false;
  bool role_ = false;
};

}  // namespace tg
