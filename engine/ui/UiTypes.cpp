/*
 * Adds the UI component types to the Types registry, one call per type, so a new UI component
 * needs its own line here.
 */
#include "engine/ui/UiTypes.h"

#include "engine/TypeInfo.h"
#include "engine/ui/Tweens.h"
#include "engine/ui/UIButton.h"
#include "engine/ui/UIEventTrigger.h"
#include "engine/ui/UILabel.h"
#include "engine/ui/UIPlaySound.h"
#include "engine/ui/UIProgressBar.h"
#include "engine/ui/UIRoot.h"
#include "engine/ui/UISprite.h"
#include "engine/ui/UIToggle.h"

namespace engine {

void RegisterUiTypes() {
  Types::Add<UIRoot>();
  Types::Add<UIWidget>();
  Types::Add<UILabel>();
  Types::Add<UISprite>();
  Types::Add<UITexture>();
  Types::Add<UIButton>();
  Types::Add<UIProgressBar>();
  Types::Add<UISlider>();
  Types::Add<UIToggle>();
  // An abstract base, since its OnUpdate is pure virtual; the Tween types added after it are
  // separate entries.
  Types::Add<UITweener>();
  Types::Add<TweenPosition>();
  Types::Add<TweenAlpha>();
  Types::Add<TweenScale>();
  Types::Add<TweenColor>();
  Types::Add<UIEventTrigger>();
  Types::Add<UIPlaySound>();
}

}  // namespace engine
