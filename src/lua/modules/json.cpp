#include "lua/modules/modules.h"

namespace kiln::lua::modules {

// The json module's functions are added here; until then scripts find an empty table.
void installJson(lua_State* L) {
  lua_newtable(L);
  lua_setglobal(L, "json");
}

}  // namespace kiln::lua::modules
