#include "menus/MenusTypes.h"

#include "engine/TypeInfo.h"
#include "menus/SaveData.h"

namespace tg {

void RegisterMenusTypes() { Types::Add<SaveData>(); }

}  // namespace tg
