/*
 * Shows and hides the message box by opacity and plays its success sound; each missing widget is
 * skipped while the other steps still run.
 */
#include "menus/MessageBox.h"

#include "engine/ui/Screens.h"

namespace tg {

void CloseMessageBox(UISprite* dimmed, UIWidget* box, bool& rewardedComp) {
  if (dimmed) {
    dimmed->depth = 10;
    // Tested before the flag is cleared; other messages leave the opacity alone.
    if (rewardedComp) dimmed->alpha = 0;
  }
  rewardedComp = false;
  if (box) box->alpha = 0;
}

void PlaySuccess(AudioSource* source, AudioClip* clip) {
  if (!source || !clip) return;
  source->volume = 1;
  source->pitch = 1;
  source->PlayOneShot(clip);
}

void OpenMessageBox(const Ref<UITweener>& dimmed, UILabel* label, UIWidget* box, const std::string& text) {
  Screens::PlayTween(dimmed, true);
  if (label) {
    label->fontSize = 24;
    label->text = text;
  }
  if (box) box->alpha = 1;
}

}  // namespace tg
