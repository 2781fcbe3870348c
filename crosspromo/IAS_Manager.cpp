#include "crosspromo/IAS_Manager.h"

#include "engine/ui/UISprite.h"

namespace tg {

ENGINE_DEFINE_TYPE(IAS_Manager)
ENGINE_DEFINE_TYPE(IAS_Handler)

Ref<IAS_Manager> IAS_Manager::Instance;
StaticEvent<> IAS_Manager::OnIASImageDownloaded;
StaticEvent<> IAS_Manager::OnForceChangeWanted;

namespace {
std::string& ServerOverrideText() {
  static std::string text;
  return text;
}
}  // namespace

const EnumInfo& EnumInfoOf(Platform) {
  static const EnumInfo info{"Platform", {{0, "Standard"}, {1, "TV"}}};
  return info;
}

bool IAS_Manager::IsAdReady(int, int, int) { return false; }
std::shared_ptr<const Texture2D> IAS_Manager::GetAdTexture(int, int, int) { return nullptr; }
std::string IAS_Manager::GetAdURL(int, int, int) { return {}; }
std::string IAS_Manager::GetAdPackageName(int, int, int) { return {}; }
void IAS_Manager::RefreshBanners(int, int, bool, std::vector<AdJsonFileData>*) {}
void IAS_Manager::OnImpression(const std::string&, bool) {}
void IAS_Manager::OnClick(const std::string&, bool) {}
char16_t IAS_Manager::GetSlotChar(int, int, int, std::vector<AdJsonFileData>*) { return 0; }
void IAS_Manager::IncSlotChar(int, int, std::vector<AdJsonFileData>*) {}
int IAS_Manager::GetUniqueUsableAdCount(int, int) { return 0; }
AdData* IAS_Manager::GetAdData(int, int, int, std::vector<AdJsonFileData>*) { return nullptr; }
void IAS_Manager::RefreshActiveAdSlots() {}
void IAS_Manager::RefreshActiveAdSlots(int, std::vector<AdJsonFileData>*) {}
void IAS_Manager::DownloadAdTexture(int, int) {}
void IAS_Manager::RequestSave() { framesUntilIASSave = 200; }
void IAS_Manager::ForceSave() { framesUntilIASSave = -1; }
void IAS_Manager::SetServerOverride(std::string baseUrl) { ServerOverrideText() = std::move(baseUrl); }
const std::string& IAS_Manager::serverOverride() { return ServerOverrideText(); }
void IAS_Manager::Awake() {}
void IAS_Manager::OnDestroy() {}
void IAS_Manager::Update() {}
void IAS_Manager::OnApplicationPause(bool) {}
void IAS_Manager::OnApplicationQuit() {}
void IAS_Manager::Reflect(FieldVisitor&) {}
void IAS_Manager::ResetStatics() {
  Instance.reset();
  OnIASImageDownloaded.Clear();
  OnForceChangeWanted.Clear();
}
void IAS_Manager::OnStoreInitializeFinished() {}
Routine IAS_Manager::StartUpAfterFrames() { co_return; }
void IAS_Manager::StartUp() {}
void IAS_Manager::UpdateInstalledPackages() {}
bool IAS_Manager::LoadSnapshot() { return false; }
Routine IAS_Manager::DownloadIASData(bool) { co_return; }
Routine IAS_Manager::DownloadAdTextureRoutine(int, int) { co_return; }
void IAS_Manager::LogDetail(const std::string&) const {}
void IAS_Manager::LogDetailError(const std::string&) const {}

void IAS_Handler::Awake() {}
void IAS_Handler::OnEnable() {}
void IAS_Handler::OnDisable() {}
void IAS_Handler::OnDestroy() {}
void IAS_Handler::Reflect(FieldVisitor&) {}
void IAS_Handler::Describe(TypeBuilder<IAS_Handler>& b) {
  b.Method("OnClick", &IAS_Handler::OnClick);
  b.Method("OnSelect", &IAS_Handler::OnSelect);
}
void IAS_Handler::SetupTexture() {}
void IAS_Handler::OnClick() {}
void IAS_Handler::OnSelect(bool) {}
void IAS_Handler::OnImageDownloaded() {}
void IAS_Handler::OnForceChange() {}

}  // namespace tg
