#pragma once
// The driver's `advert OPERATION ARGS...`: calls one of the advert manager's public operations on
// the live manager, as a screen of the game would, so scripts can drive the manager directly.
#include <string>
#include <vector>

namespace app {

/// `args` starts with "advert". False, with the reason, for an unknown operation, bad arguments
/// or no live manager.
bool RunAdvertOperation(const std::vector<std::string>& args, std::string& error);

}  // namespace app
