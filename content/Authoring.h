#pragma once
// Authoring runs over the editor data, outside play: writing the packaged resource tables from
// the level's SaveDataTemp.
#include <string>

namespace engine {
class Engine;
}

namespace content {

/// Builds the level's authoring objects (its SaveDataTemp and the trailer spawn points) and has
/// them write every resource table into the packaged resources. False, with a reason, on failure.
bool WriteResources(engine::Engine& engine, std::string& error);

}  // namespace content
