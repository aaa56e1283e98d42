#pragma once

#include <string>

#include <lua.hpp>

// One install function per module of the script environment; setupLuaSandbox calls them in
// this order after io, debug, package and require: os, fs, http, json, yaml, db. Each sets its
// global and may keep projectDir for the life of the state.
namespace kiln::lua::modules {

void installOs(lua_State* L);
void installFs(lua_State* L, const std::string& projectDir);
void installHttp(lua_State* L);
void installJson(lua_State* L);
void installYaml(lua_State* L);
void installDb(lua_State* L, const std::string& projectDir);

}  // namespace kiln::lua::modules
