#include "engine/ui/Screens.h"

#include "engine/GameObject.h"
#include "engine/Input.h"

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

}  // namespace engine::Screens
