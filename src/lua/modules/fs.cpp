/*
 * Gives scripts a global fs table whose read, write, list and exists functions work only on paths
 * inside the project directory. installFs stores the project directory as upvalue 1 of each
 * closure. confinedArg reads it back and passes the first argument through util::sanitizePath, and
 * an empty result means refusal. read, write and list return a result and nil, or a failure value
 * and a message; exists returns one boolean.
 */
#include <sys/stat.h>

#include "lua/convert.h"
#include "lua/file_io.h"
#include "lua/modules/modules.h"
#include "lua/state.h"
#include "util/path.h"

namespace kiln::lua::modules {
namespace {

constexpr char kAccessDenied[] = "access denied";

// The confined path of the first argument, or "" when it leads outside the project.
std::string confinedArg(lua_State* L) {
  std::size_t n = 0;
  const char* project = lua_tolstring(L, lua_upvalueindex(1), &n);
  return util::sanitizePath(argText(L, 1), std::string_view(project, n));
}

// The caller pushes the failure value first; this adds the message above it and returns 2 so both
// reach the script.
int pushFailure(lua_State* L, const std::string& message) {
  lua_pushlstring(L, message.data(), message.size());
  return 2;
}

// fs.read(path) -> content, nil | "", message
int fsRead(lua_State* L) {
  std::string path = confinedArg(L);
  if (path.empty()) {
    lua_pushliteral(L, "");
    return pushFailure(L, kAccessDenied);
  }
  auto content = readWholeFile(path);
  if (!content) {
    lua_pushliteral(L, "");
    return pushFailure(L, content.error().message);
  }
  lua_pushlstring(L, content->data(), content->size());
  lua_pushnil(L);
  return 2;
}

// fs.write(path, content) -> true, nil | false, message
int fsWrite(lua_State* L) {
  std::string path = confinedArg(L);
  if (path.empty()) {
    lua_pushboolean(L, 0);
    return pushFailure(L, kAccessDenied);
  }
  auto written = writeWholeFile(path, argText(L, 2));
  if (!written) {
    lua_pushboolean(L, 0);
    return pushFailure(L, written.error().message);
  }
  lua_pushboolean(L, 1);
  lua_pushnil(L);
  return 2;
}

// fs.list(path) -> names, nil | nil, message
int fsList(lua_State* L) {
  std::string path = confinedArg(L);
  if (path.empty()) {
    lua_pushnil(L);
    return pushFailure(L, kAccessDenied);
  }
  auto names = listDirectory(path);
  if (!names) {
    lua_pushnil(L);
    return pushFailure(L, names.error().message);
  }
  // Presizes the array part; names go in at 1, 2, ... in the order listDirectory gave them.
  lua_createtable(L, static_cast<int>(names->size()), 0);
  int i = 0;
  for (const std::string& name : *names) {
    lua_pushlstring(L, name.data(), name.size());
    lua_rawseti(L, -2, ++i);
  }
  lua_pushnil(L);
  return 2;
}

// fs.exists(path) -> boolean
int fsExists(lua_State* L) {
  std::string path = confinedArg(L);
  struct stat st;
  // A refused path, or one holding a NUL byte, reports false without calling stat, since c_str()
  // would end at the NUL and test a shorter path.
  lua_pushboolean(L, !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0);
  return 1;
}

}  // namespace

void installFs(lua_State* L, const std::string& projectDir) {
  static constexpr luaL_Reg kFunctions[] = {
      {"read", &trampoline<fsRead>},
      {"write", &trampoline<fsWrite>},
      {"list", &trampoline<fsList>},
      {"exists", &trampoline<fsExists>},
  };
  lua_createtable(L, 0, 4);
  for (const luaL_Reg& f : kFunctions) {
    lua_pushlstring(L, projectDir.data(), projectDir.size());
    lua_pushcclosure(L, f.func, 1);
    lua_setfield(L, -2, f.name);
  }
  lua_setglobal(L, "fs");
}

}  // namespace kiln::lua::modules
