#pragma once
// The house-advert manager and the widget behaviour that shows its adverts.
//
// IAS_Manager is a long-lived object (one per run, reached through Instance). Twenty frames after
// the store identity is known it picks the feed addresses for this build, reads which of the
// studio's games are installed, restores the advert data saved by the previous run, downloads the
// feeds, merges them with what it held and loads the pictures from the on-device cache or the
// network. Menus ask it, per feed, slot and display offset, whether an advert is ready and for
// its picture, tap address and package name; IAS_Handler puts the picture on a widget and opens
// the promoted game's store page when tapped.
//
// Everything runs on the main thread. Every query answers "no advert" (false, nullptr or "")
// while there is no manager or the store has no feed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crosspromo/AdFeed.h"
#include "engine/Component.h"
#include "engine/Events.h"
#include "engine/Reflection.h"
#include "engine/Routine.h"
#include "engine/render/Texture2D.h"

namespace engine {
class UITexture;
}

namespace tg {
using namespace engine;

const EnumInfo& EnumInfoOf(Platform);

class IAS_Manager final : public Behaviour {
  ENGINE_TYPE(IAS_Manager, Behaviour)

 public:
  // Editor values.
  std::int32_t internalScriptVersion = 31;
  Platform platform = Platform::Standard;
  std::int32_t slotIdDecimalOffset = 97;
  bool advancedLogging = false;
  std::vector<AdOffsets> maxOffsetAds = DefaultMaxOffsetAds();
  bool logAdImpressions = true;
  bool logAdClicks = true;
  std::vector<std::int32_t> blacklistedSlots;
  /// Base addresses ("https://host[:port]") of the studio's feed server and of the sibling
  /// brand's; the feed path "/ad/<n>.json" is appended. Empty (the build default): no feed is
  /// ever downloaded and the store counts as without house adverts. A run may override both
  /// (SetServerOverride).
  std::string studioServer;
  std::string siblingServer;
  /// Package-name prefixes of the studio's games and of the sibling brand's.
  std::string studioPackagePrefix = "com.zelvo.";
  std::string siblingPackagePrefix = "com.rodovidirezu.";
  /// Limits of one feed download and of one picture download.
  double feedTimeoutSeconds = 20;
  std::int32_t maxFeedBytes = 1024 * 1024;
  double pictureTimeoutSeconds = 30;
  std::int32_t maxPictureBytes = 8 * 1024 * 1024;

  static Ref<IAS_Manager> Instance;
  /// Raised after each preload step.
  static StaticEvent<> OnIASImageDownloaded;
  /// Raised when a menu asks for a visible change of adverts.
  static StaticEvent<> OnForceChangeWanted;

  const std::string& bundleId() const { return bundleId_; }
  const std::string& appVersion() const { return appVersion_; }
  bool storeSupportsIAS() const { return storeSupportsIAS_; }

  // State.
  std::vector<std::string> jsonUrls;
  std::vector<std::string> installedApps;
  std::vector<AdJsonFileData> advertData;
  std::vector<std::shared_ptr<const Texture2D>> advertTextures;
  std::int32_t framesUntilIASSave = -1;
  bool hasQuitForceSaveBeenCalled = false;

  // Queries for menus and widgets (feed, slot number, display offset).
  static bool IsAdReady(int jsonFileId, int wantedSlotInt, int offset);
  /// The advert's picture; meant to be called once IsAdReady answered true.
  static std::shared_ptr<const Texture2D> GetAdTexture(int jsonFileId, int wantedSlotInt, int offset);
  static std::string GetAdURL(int jsonFileId, int wantedSlotInt, int offset);
  static std::string GetAdPackageName(int jsonFileId, int wantedSlotInt, int offset);
  /// Rotates the slot and preloads its pictures; with `forceChangeActive` every displayed widget
  /// also picks its advert again. `customData`: feed records to work on instead of the data in
  /// force.
  static void RefreshBanners(int jsonFileId, int wantedSlotInt, bool forceChangeActive,
                             std::vector<AdJsonFileData>* customData = nullptr);
  /// The impression and click events ("ias_impression", "ias_click").
  static void OnImpression(const std::string& packageName, bool isBackscreen);
  static void OnClick(const std::string& packageName, bool isBackscreen);

  // The slot logic.
  /// The letter shown at `offset` of the slot (0: no advert).
  char16_t GetSlotChar(int jsonFileId, int wantedSlotInt, int offset,
                       std::vector<AdJsonFileData>* customData = nullptr);
  /// Moves the slot's cursor onto the advert offset 0 showed, and starts its preload.
  void IncSlotChar(int jsonFileId, int wantedSlotInt, std::vector<AdJsonFileData>* customData = nullptr);
  /// Distinct package names among the slot's active adverts that are not this game.
  int GetUniqueUsableAdCount(int jsonFileId, int wantedSlotInt);
  AdData* GetAdData(int jsonFileId, int wantedSlotInt, int offset, std::vector<AdJsonFileData>* customData = nullptr);
  /// Refreshes every slot of every feed.
  void RefreshActiveAdSlots();
  /// Refreshes every slot of one feed.
  void RefreshActiveAdSlots(int jsonFileId, std::vector<AdJsonFileData>* customData);
  /// Starts the preload routine of a slot.
  void DownloadAdTexture(int jsonFileId, int wantedSlotInt);

  // Saving.
  /// Saves in 200 frames; a new request starts the countdown again.
  void RequestSave();
  /// Stores the snapshot at once.
  void ForceSave();

  /// The base address a run uses for both feed servers instead of the editor values ("" for the
  /// editor values). Kept across launches of one process until set again.
  static void SetServerOverride(std::string baseUrl);
  static const std::string& serverOverride();

  void Awake() override;
  void OnDestroy() override;
  void Update() override;
  void OnApplicationPause(bool paused) override;
  void OnApplicationQuit() override;
  void Reflect(FieldVisitor& v) override;

  /// A new launch: no instance, no subscribers.
  static void ResetStatics();

 private:
  void OnStoreInitializeFinished();
  Routine StartUpAfterFrames();
  void StartUp();
  void UpdateInstalledPackages();
  /// Whether saved data was restored; none when the saved text is damaged.
  std::optional<bool> LoadSnapshot();
  Routine DownloadIASData(bool cachedDataLoaded);
  Routine DownloadAdTextureRoutine(int jsonFileId, int wantedSlotInt);
  void LogDetail(const std::string& text) const;
  void LogDetailError(const std::string& text) const;

  std::string bundleId_;
  std::string appVersion_;
  bool storeSupportsIAS_ = false;
  bool role_ = false;
  bool startUpRequested_ = false;
};

/// A picture widget that shows one house advert (feed, slot, display offset) and opens the
/// promoted game's store page when tapped.
class IAS_Handler final : public Behaviour {
  ENGINE_TYPE(IAS_Handler, Behaviour)

 public:
  // Editor values.
  std::int32_t jsonFileId = 0;
  std::int32_t adTypeId = 1;
  /// 0 is the main screen; any other value counts as the back screen.
  std::int32_t adOffset = 0;

  Ref<UITexture> selfTexture;
  std::string activeUrl;
  std::string activePackageName;
  bool isTextureAssigned = false;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
  void Reflect(FieldVisitor& v) override;
  static void Describe(TypeBuilder<IAS_Handler>& b);

  /// Puts the advert on the widget unless it has one already.
  void SetupTexture();
  /// A tap: the click event, then the store page.
  void OnClick();
  /// Selection with a game controller or remote counts as a tap.
  void OnSelect(bool selected);

 private:
  void OnImageDownloaded();
  void OnForceChange();
};

}  // namespace tg
