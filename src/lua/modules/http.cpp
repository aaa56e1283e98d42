#include "lua/modules/modules.h"

namespace kiln::lua::modules {

// The http module's functions are added here; until then scripts find an empty table.
void installHttp(lua_State* L) {
  lua_newtable(L);
  lua_setglobal(L, "http");
}

}  // namespace kiln::lua::modules
