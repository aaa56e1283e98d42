#pragma once

#include <string>

#include <lua.hpp>

namespace kiln::lua {

// Opens the interpreter's libraries and turns the state's globals into the script environment:
// the allow-listed base functions and libraries, our tostring/print/load/loadstring/dofile/
// loadfile, empty io and debug, a package table with only loaded and preload, the project
// module loader `require`, then the modules os, fs, http, json, yaml and db in that order.
// The interpreter's own table of loaded libraries sees only these tables. Raises a Lua error
// only when memory runs out, so call it inside a protected call.
void setupLuaSandbox(lua_State* L, const std::string& projectDir);

}  // namespace kiln::lua
