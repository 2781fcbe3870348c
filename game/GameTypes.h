#pragma once
// Registration of the in-level behaviours, for scene files and lookups by name.
namespace tg {

void RegisterGameTypes();

}  // namespace tg
