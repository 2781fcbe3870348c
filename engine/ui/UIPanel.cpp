/*
 * Drives a panel's visibility through its tween and that tween's completion handlers, keeping no
 * state of its own. The handler count tells whether a hide is already set up.
 */
#include "engine/ui/UIPanel.h"

#include "engine/GameObject.h"

namespace engine::UIPanel {

namespace {
std::function<void()> Deactivator(UITweener& tween) {
  // Holds a Ref, so finishing after the panel is gone does nothing.
  return [panel = Ref<GameObject>(&tween.gameObject())] {
    if (GameObject* go = panel.get()) go->SetActive(false);
  };
}
}  // namespace

void Show(UITweener& tween) {
  tween.gameObject().SetActive(true);
  if (tween.onFinished.Count() == 1) tween.onFinished.RemoveAt(0);
  tween.PlayForward();
}

void Hide(UITweener& tween) { Hide(tween, Deactivator(tween)); }

void Hide(UITweener& tween, std::function<void()> whenHidden) {
  // If a handler is already registered, `whenHidden` is dropped.
  if (tween.onFinished.Count() == 0) tween.onFinished.Add(std::move(whenHidden));
  tween.PlayReverse();
}

void SetDeactivateOnFinish(UITweener& tween) {
  if (tween.onFinished.Count() == 0) tween.onFinished.Add(Deactivator(tween));
}

}  // namespace engine::UIPanel
