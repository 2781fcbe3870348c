#pragma once
// Registration of the services' behaviours, for scene files and lookups by name, and of their
// process-wide state (see engine/ProcessState.h).
namespace tg {

void RegisterServicesTypes();

}  // namespace tg
