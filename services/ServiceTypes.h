#pragma once
// The device and services subsystem's part of a launch: its component types for the scene
// files, and its process-wide state set back to a fresh start.
namespace tg {

void RegisterServiceTypes();
/// Every static of the services (instances, events, the early-call queue, the bridge's handles)
/// back to its state at process start. A launch calls it before the first scene loads.
void ResetServiceStatics();

}  // namespace tg
