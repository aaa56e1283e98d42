#include "lua/modules/modules.h"

namespace kiln::lua::modules {

// The yaml module's functions are added here; until then scripts find an empty table.
void installYaml(lua_State* L) {
  lua_newtable(L);
  lua_setglobal(L, "yaml");
}

}  // namespace kiln::lua::modules
