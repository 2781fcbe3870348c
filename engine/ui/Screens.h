#pragma once
// What every screen behaviour does the same way: the scenes' build indices, loading the next
// scene behind the loading overlay, and the rule that button handlers ignore a press made while
// more than one finger is on the screen.
#include <memory>

#include "engine/Component.h"
#include "engine/Routine.h"
#include "engine/Scene.h"
#include "engine/ui/UIButton.h"
#include "engine/ui/UILabel.h"
#include "engine/ui/UITweener.h"
#include "engine/ui/UIWidget.h"

namespace engine::Screens {

/// Build indices of the game's three scenes.
inline constexpr int kMainMenu = 0;
inline constexpr int kGarage = 1;
inline constexpr int kLevel = 2;

/// True while more than one touch is active; a button handler then ignores the press.
bool MultiTouch();

/// The loading overlay: shown is active and opaque, hidden is transparent and inactive. Either
/// takes nullptr (a screen without an overlay).
void ShowLoading(UIWidget* overlay);
void HideLoading(UIWidget* overlay);

/// Starts loading build scene `buildIndex` asynchronously, keeps the operation in `op` (a field
/// of the screen that runs this routine) and checks it every frame until it reports done.
Routine LoadScene(int buildIndex, std::shared_ptr<AsyncOperation>& op);

/// Shows the overlay and runs LoadScene as a routine of `owner`.
void LoadBehindOverlay(Behaviour& owner, UIWidget* overlay, int buildIndex, std::shared_ptr<AsyncOperation>& op);

// Widget references set in the editor may be empty; these do nothing then.
void SetText(const Ref<UILabel>& label, const std::string& text);
void SetActive(const Ref<GameObject>& object, bool active);
void SetButtonEnabled(const Ref<UIButton>& button, bool enabled);
void PlayTween(const Ref<UITweener>& tween, bool forward);
/// A position tween starts from where its widget stands in the scene.
void RecordStartPosition(const Ref<UITweener>& tween);

}  // namespace engine::Screens
