#pragma once
// A planted include along a declared edge (game -> menus): the check lets it pass.
#include "engine/Object.h"
#include "menus/SaveData.h"
