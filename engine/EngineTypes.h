#pragma once
// The engine layer's own component types (UI toolkit, physics, vehicle package, navigation,
// render, audio) and its process-wide state (see ProcessState.h). Safe to call more than once.
namespace engine {

void RegisterEngineTypes();

}  // namespace engine
