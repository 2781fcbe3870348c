/*
 * Raises the logic_error that stops clock reads while clock_ is null.
 */
#include "engine/Time.h"

#include <stdexcept>

namespace engine {

void Time::NoEngineRunning() { throw std::logic_error("no engine is running"); }

}  // namespace engine
