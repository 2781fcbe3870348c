#pragma once
// The cross-promotion subsystem's part of a launch: its component types for the scene files and
// lookups by name, and its process-wide state (see engine/ProcessState.h) set back to a fresh
// start.
namespace tg {

void RegisterCrossPromoTypes();

}  // namespace tg
