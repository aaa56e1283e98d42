#include "lua/modules/modules.h"

namespace kiln::lua::modules {

// os: date and time only. Until our own date formatting lands these are the interpreter's.
void installOs(lua_State* L) {
  lua_pushcfunction(L, luaopen_os);
  lua_pushstring(L, LUA_OSLIBNAME);
  lua_call(L, 1, 1);
  const int full = lua_gettop(L);
  lua_createtable(L, 0, 2);
  for (const char* name : {"date", "time"}) {
    lua_getfield(L, full, name);
    lua_setfield(L, -2, name);
  }
  lua_setglobal(L, "os");
  lua_pop(L, 1);
}

}  // namespace kiln::lua::modules
