#pragma once
// The advertising subsystem's part of a launch: its component types for the scene files and its
// process-wide state (see engine/ProcessState.h) set back to a fresh start.
namespace tg {

void RegisterAdsTypes();

}  // namespace tg
