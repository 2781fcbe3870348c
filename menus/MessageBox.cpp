#include "menus/MessageBox.h"

namespace tg {

void CloseMessageBox(UISprite* dimmed, UIWidget* box, bool& rewardedComp) {
  if (dimmed) {
    dimmed->depth = 10;
    if (rewardedComp) dimmed->alpha = 0;
  }
  rewardedComp = false;
  if (box) box->alpha = 0;
}

}  // namespace tg
