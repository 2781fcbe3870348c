#pragma once
// Registration of the UI toolkit's component types, for scene files and lookups by name.
namespace engine {

/// Registers every UI type with Types; the content layer calls it at start-up.
void RegisterUiTypes();

}  // namespace engine
