#pragma once
// The device and services subsystem's part of a launch: its component types for the scene files
// and lookups by name, and its process-wide state (see engine/ProcessState.h) set back to a fresh
// start.
namespace tg {

void RegisterServicesTypes();
/// Every static of the services (instances, events, the early-call queue, the bridge's handles)
/// back to its state at process start; registered as process-wide state, so every launch resets it.
void ResetServiceStatics();

}  // namespace tg
