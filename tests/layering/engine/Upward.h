#pragma once
// A planted violation for the include-direction check's own test: the engine reaching up.
#include "engine/Object.h"
#include "game/GameVariables.h"
