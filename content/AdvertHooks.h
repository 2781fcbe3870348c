#pragma once
// Connects the services that work around the advert banner (the click lock) to the advert
// manager. Registered as process-wide state, so every launch connects them afresh.
namespace content {

void ConnectAdvertHooks();

}  // namespace content
