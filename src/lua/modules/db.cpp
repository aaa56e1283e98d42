#include "lua/modules/modules.h"

namespace kiln::lua::modules {

// The db module's functions are added here (databases confined by sanitizePath under
// projectDir); until then scripts find an empty table.
void installDb(lua_State* L, const std::string& projectDir) {
  lua_newtable(L);
  lua_setglobal(L, "db");
}

}  // namespace kiln::lua::modules
