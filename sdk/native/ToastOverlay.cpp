/*
 * Shows one toast at a time on a label the game draws itself. Show gets the overlay through Find,
 * which builds the objects when there are none, then sets the text and `remaining`; Update counts
 * that down and calls Hide once it runs out. The label sits on a child object, so hiding it leaves
 * the object that carries this component alone.
 */
#include "sdk/native/ToastOverlay.h"

#include "engine/Engine.h"
#include "engine/Time.h"
#include "engine/ui/UILabel.h"

namespace sdk {

using namespace engine;

ENGINE_DEFINE_TYPE(ToastOverlay)

namespace {
constexpr const char* kObjectName = "NativeToast";
constexpr int kDepth = 10000;  // above every menu and lock overlay
}  // namespace

ToastOverlay* ToastOverlay::Find() {
  Engine* engine = Engine::CurrentOrNull();
  if (!engine) return nullptr;
  if (auto* existing = engine->FindObjectOfType<ToastOverlay>(true)) return existing;
  GameObject* root = engine->CreateGameObject(kObjectName);
  engine->DontDestroyOnLoad(*root);
  GameObject* labelObject = engine->CreateGameObject("Text", &root->transform());
  labelObject->transform().SetLocalPosition({0, -250, 0});
  auto* label = labelObject->AddComponent<UILabel>();
  label->depth = kDepth;
  label->width = 900;
  label->height = 60;
  auto* overlay = root->AddComponent<ToastOverlay>();
  // Starts hidden, so building the overlay shows nothing before Show has set a text.
  labelObject->SetActive(false);
  return overlay;
}

void ToastOverlay::Show(const std::string& text, float seconds) {
  ToastOverlay* overlay = Find();
  if (!overlay) return;
  // Find makes the label the first child; Show and Hide both reach it by that index.
  GameObject* labelObject = overlay->transform().childCount() > 0 ? &overlay->transform().GetChild(0)->gameObject() : nullptr;
  if (!labelObject) return;
  labelObject->GetComponent<UILabel>()->text = text;
  labelObject->SetActive(true);
  overlay->remaining = seconds;
}

void ToastOverlay::Hide() {
  Engine* engine = Engine::CurrentOrNull();
  if (!engine) return;
  // Looks the overlay up without Find, so hiding never creates one.
  if (auto* overlay = engine->FindObjectOfType<ToastOverlay>(true)) {
    overlay->remaining = 0;
    if (overlay->transform().childCount() > 0) overlay->transform().GetChild(0)->gameObject().SetActive(false);
  }
}

void ToastOverlay::Update() {
  if (remaining <= 0) return;
  remaining -= Time::unscaledDeltaTime();
  if (remaining <= 0) Hide();
}

}  // namespace sdk
