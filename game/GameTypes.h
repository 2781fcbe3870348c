#pragma once
// Registration of the in-level behaviours, for scene files and lookups by name, and of the
// game's process-wide state (the level registry, the truck hooks; see engine/ProcessState.h).
namespace tg {

void RegisterGameTypes();

}  // namespace tg
