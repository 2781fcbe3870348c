/*
 * Small helpers for screen code: a multi-touch test, showing and hiding a loading overlay, scene
 * loading as a coroutine, and setters that tolerate empty references. LoadBehindOverlay joins two
 * of them, showing the overlay before it starts the LoadScene routine.
 */
#include "engine/ui/Screens.h"

#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/ui/Tweens.h"

namespace engine::Screens {

bool MultiTouch() { return Input::touchCount() > 1; }

void ShowLoading(UIWidget* overlay) {
  if (!overlay) return;
  overlay->gameObject().SetActive(true);
  overlay->alpha = 1;
}

void HideLoading(UIWidget* overlay) {
  if (!overlay) return;
  overlay->alpha = 0;
  overlay->gameObject().SetActive(false);
}

// The reference op is used only before the first wait; from then on the routine polls its own
// shared pointer.
Routine LoadScene(int buildIndex, std::shared_ptr<AsyncOperation>& op) {
  op = SceneManager::LoadSceneAsync(buildIndex);
  // A local copy: the field may be replaced by a later load while this one is still polled.
  std::shared_ptr<AsyncOperation> running = op;
  while (!running->isDone) co_await NextFrame();
}

void LoadBehindOverlay(Behaviour& owner, UIWidget* overlay, int buildIndex, std::shared_ptr<AsyncOperation>& op) {
  ShowLoading(overlay);
  owner.StartCoroutine(LoadScene(buildIndex, op));
}

void SetText(const Ref<UILabel>& label, const std::string& text) {
  if (UILabel* l = label.get()) l->text = text;
}

void SetActive(const Ref<GameObject>& object, bool active) {
  if (GameObject* g = object.get()) g->SetActive(active);
}

void SetButtonEnabled(const Ref<UIButton>& button, bool enabled) {
  if (UIButton* b = button.get()) b->isEnabled = enabled;
}

void PlayTween(const Ref<UITweener>& tween, bool forward) {
  if (UITweener* t = tween.get()) t->Play(forward);
}

// Takes the local position at the moment of the call, so call it before anything moves the widget.
// An empty reference and a tween of another kind both fail the cast and are left alone.
void RecordStartPosition(const Ref<UITweener>& tween) {
  if (auto* p = dynamic_cast<TweenPosition*>(tween.get())) p->from = p->transform().localPosition();
}

}  // namespace engine::Screens
