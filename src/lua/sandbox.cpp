#include "lua/sandbox.h"

#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <string_view>

#include "lua/convert.h"
#include "lua/load.h"
#include "lua/modules/modules.h"
#include "lua/state.h"
#include "util/path.h"
#include "values/number_text.h"

namespace kiln::lua {
namespace {

constexpr char kAccessDenied[] = "access denied";

// The script environment is the interpreter's base functions and its string, table, math and
// coroutine libraries, opened straight into the script's globals, minus what is not allowed
// there; copying the kept names into new tables instead costs more than the opening itself.
// What the opened libraries hold beyond the allowed names is known for each interpreter build;
// the sandbox tests pin the resulting set of globals and library fields.
struct Removal {
  const char* library;  // nullptr for the globals
  const char* name;
};
constexpr Removal kRemovals[] = {
    {nullptr, "gcinfo"},
#if defined(LUA_COMPAT_LOADLIB)
    {nullptr, "loadlib"},
#endif
    {LUA_TABLIBNAME, "foreach"},
    {LUA_TABLIBNAME, "foreachi"},
    {LUA_TABLIBNAME, "setn"},
};

// Compatibility names the interpreter may have been built without.
struct Alias {
  const char* library;
  const char* name;
  const char* sameAs;
};
constexpr Alias kAliases[] = {{LUA_STRLIBNAME, "gfind", "gmatch"}, {LUA_MATHLIBNAME, "mod", "fmod"}};

// Sizes of the tables the openers fill, so that they do not grow while being filled.
constexpr int kGlobalsSize = 64;
constexpr int kLoadedSize = 16;

// Opens the interpreter libraries that the environment keeps parts of into fresh, presized
// globals and table of loaded libraries. io, debug and os get tables of our own, so their full
// libraries are not opened here.
void openInterpreterLibraries(lua_State* L) {
  lua_createtable(L, 0, kGlobalsSize);
  lua_replace(L, LUA_GLOBALSINDEX);
  lua_createtable(L, 0, kLoadedSize);
  lua_setfield(L, LUA_REGISTRYINDEX, "_LOADED");
  static constexpr luaL_Reg kOpeners[] = {
      {"", luaopen_base},
      {LUA_LOADLIBNAME, luaopen_package},  // for module(); package and require are replaced
      {LUA_TABLIBNAME, luaopen_table},
      {LUA_STRLIBNAME, luaopen_string},
      {LUA_MATHLIBNAME, luaopen_math},
  };
  for (const luaL_Reg& lib : kOpeners) {
    lua_pushcfunction(L, lib.func);
    lua_pushstring(L, lib.name);
    lua_call(L, 1, 0);
  }
}

// Cuts the opened libraries down in place: the library tables stay the ones the interpreter
// registered (and the string metatable indexes), so nothing is copied.
void restrictInterpreterLibraries(lua_State* L) {
  for (const Removal& r : kRemovals) {
    if (r.library == nullptr) {
      lua_pushnil(L);
      lua_setfield(L, LUA_GLOBALSINDEX, r.name);
      continue;
    }
    lua_getfield(L, LUA_GLOBALSINDEX, r.library);
    lua_pushnil(L);
    lua_setfield(L, -2, r.name);
    lua_pop(L, 1);
  }
  for (const Alias& alias : kAliases) {
    lua_getfield(L, LUA_GLOBALSINDEX, alias.library);
    lua_getfield(L, -1, alias.name);
    if (lua_isnil(L, -1)) {
      lua_getfield(L, -2, alias.sameAs);
      lua_setfield(L, -3, alias.name);
    }
    lua_pop(L, 2);
  }
}

void writeLine(const std::string& line) {
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report it; the script goes on
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// tostring(v) -> text, numbers in their number text
int luaTostring(lua_State* L) {
  luaL_checkany(L, 1);
  if (luaL_callmeta(L, 1, "__tostring")) return 1;
  switch (lua_type(L, 1)) {
    case LUA_TSTRING:
      lua_pushvalue(L, 1);
      break;
    case LUA_TNUMBER:
    case LUA_TBOOLEAN:
    case LUA_TNIL: {
      std::string text = plainText(L, 1);
      lua_pushlstring(L, text.data(), text.size());
      break;
    }
    default:
      lua_pushfstring(L, "%s: %p", luaL_typename(L, 1), lua_topointer(L, 1));
      break;
  }
  return 1;
}

// print(...) -> nothing; one line to standard output, written at once
int luaPrint(lua_State* L) {
  const int n = lua_gettop(L);
  std::string line;
  lua_getglobal(L, "tostring");
  for (int i = 1; i <= n; ++i) {
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    std::size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    if (s == nullptr) return luaL_error(L, LUA_QL("tostring") " must return a string to " LUA_QL("print"));
    if (i > 1) line.push_back('\t');
    line.append(s, len);
    lua_pop(L, 1);
  }
  line.push_back('\n');
  writeLine(line);
  return 0;
}

// Returns the function on top, or nil and the message.
int loadResult(lua_State* L, const util::Status& status) {
  if (status) return 1;
  lua_pushnil(L);
  lua_pushlstring(L, status.error().message.data(), status.error().message.size());
  return 2;
}

struct ReaderState {
  bool sawText = false;
};

// Pieces of load()'s reader function; the first non-empty one must not start a binary chunk.
const char* pieceReader(lua_State* L, void* ud, std::size_t* size) {
  auto* state = static_cast<ReaderState*>(ud);
  luaL_checkstack(L, 2, "too many nested functions");
  lua_pushvalue(L, 1);
  lua_call(L, 0, 1);
  if (lua_isnil(L, -1)) {
    *size = 0;
    return nullptr;
  }
  if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
  lua_replace(L, 3);
  const char* piece = lua_tolstring(L, 3, size);
  if (!state->sawText && *size > 0) {
    state->sawText = true;
    if (isBinaryChunk(std::string_view(piece, *size))) {
      lua_pushstring(L, kBinaryChunkRefused);  // no position, as from loadstring
      lua_error(L);
    }
  }
  return piece;
}

// load(reader [, chunkname]) -> function | nil, message
int luaLoad(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  const char* chunkName = luaL_optstring(L, 2, "=(load)");
  lua_settop(L, 3);
  ReaderState state;
  if (lua_load(L, &pieceReader, &state, chunkName) == 0) return 1;
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

// loadstring(text [, chunkname]) -> function | nil, message
int luaLoadstring(lua_State* L) {
  std::size_t n = 0;
  const char* text = luaL_checklstring(L, 1, &n);
  const char* chunkName = luaL_optstring(L, 2, text);
  return loadResult(L, loadLuaText(L, std::string_view(text, n), chunkName));
}

// The confined file named by the first argument; "" when refused. Reading standard input, which
// the interpreter does for a missing name, is refused too: it is not a project file.
std::string confinedFileArg(lua_State* L) {
  if (lua_isnoneornil(L, 1)) return std::string();
  std::size_t n = 0;
  const char* name = luaL_checklstring(L, 1, &n);
  std::size_t pn = 0;
  const char* project = lua_tolstring(L, lua_upvalueindex(1), &pn);
  return util::sanitizePath(std::string_view(name, n), std::string_view(project, pn));
}

util::Status loadConfinedFile(lua_State* L) {
  std::string path = confinedFileArg(L);
  if (path.empty()) return util::makeError(kAccessDenied);
  return loadLuaFile(L, path);
}

// loadfile(path) -> function | nil, message
int luaLoadfile(lua_State* L) { return loadResult(L, loadConfinedFile(L)); }

// dofile(path) -> the chunk's results; raises load errors
int luaDofile(lua_State* L) {
  util::Status loaded = loadConfinedFile(L);
  if (!loaded) {
    lua_pushlstring(L, loaded.error().message.data(), loaded.error().message.size());
    return lua_error(L);
  }
  const int base = lua_gettop(L) - 1;
  lua_call(L, 0, LUA_MULTRET);
  return lua_gettop(L) - base;
}

int requireFailure(lua_State* L, const std::string& message) {
  lua_pushnil(L);
  lua_pushlstring(L, message.data(), message.size());
  return 2;
}

void setRawGlobal(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  lua_insert(L, -2);
  lua_rawset(L, LUA_GLOBALSINDEX);
}

// require(name) -> the module's _M | nil, message; never raises
int luaRequire(lua_State* L) {
  const std::string name = argText(L, 1);
  if (name.empty()) return requireFailure(L, "require: missing module name");
  const int cache = lua_upvalueindex(2);
  lua_pushlstring(L, name.data(), name.size());
  lua_rawget(L, cache);
  if (!lua_isnil(L, -1)) return 1;
  lua_pop(L, 1);

  std::string relative = name;
  for (char& c : relative) {
    if (c == '.') c = '/';
  }
  relative += ".lua";
  std::size_t pn = 0;
  const char* project = lua_tolstring(L, lua_upvalueindex(1), &pn);
  const std::string path = util::joinPath(std::string_view(project, pn), relative);
  if (path.find('\0') != std::string::npos || !util::fileExists(path)) {
    return requireFailure(L, "module " + name + " not found");
  }

  lua_pushnil(L);
  setRawGlobal(L, "_M");
  util::Status loaded = loadLuaFile(L, path);
  if (!loaded) return requireFailure(L, "loading module " + name + ": " + loaded.error().message);
  if (lua_pcall(L, 0, 0, 0) != 0) {
    std::string message = plainText(L, -1);
    lua_pop(L, 1);
    return requireFailure(L, "loading module " + name + ": " + message);
  }
  lua_pushliteral(L, "_M");
  lua_rawget(L, LUA_GLOBALSINDEX);
  lua_pushnil(L);
  setRawGlobal(L, "_M");
  lua_pushlstring(L, name.data(), name.size());
  lua_pushvalue(L, -2);
  lua_rawset(L, cache);  // storing nil removes the entry, so the next require runs the file again
  return 1;
}

void setFunction(lua_State* L, int table, const char* name, lua_CFunction f, int upvalues = 0) {
  lua_pushcclosure(L, f, upvalues);
  lua_setfield(L, table, name);
}

}  // namespace

void setupLuaSandbox(lua_State* L, const std::string& projectDir) {
  luaL_checkstack(L, 12, "building the script environment");
  // Nothing built here becomes garbage worth collecting before the script runs.
  lua_gc(L, LUA_GCSTOP, 0);
  const int base = lua_gettop(L);
  openInterpreterLibraries(L);
  restrictInterpreterLibraries(L);

  std::string_view project = projectDir;
  auto pushProject = [&] { lua_pushlstring(L, project.data(), project.size()); };
  const int env = LUA_GLOBALSINDEX;
  setFunction(L, env, "tostring", &trampoline<luaTostring>);
  setFunction(L, env, "print", &trampoline<luaPrint>);
  setFunction(L, env, "load", &trampoline<luaLoad>);
  setFunction(L, env, "loadstring", &trampoline<luaLoadstring>);
  pushProject();
  setFunction(L, env, "loadfile", &trampoline<luaLoadfile>, 1);
  pushProject();
  setFunction(L, env, "dofile", &trampoline<luaDofile>, 1);

  modules::installOs(L);
  lua_createtable(L, 0, 0);
  lua_setfield(L, env, "io");
  lua_createtable(L, 0, 0);
  lua_setfield(L, env, "debug");
  lua_createtable(L, 0, 2);
  lua_createtable(L, 0, 0);  // the module cache, held by require itself
  lua_pushvalue(L, -1);
  lua_setfield(L, -3, "loaded");
  lua_createtable(L, 0, 0);
  lua_setfield(L, -3, "preload");
  pushProject();
  lua_insert(L, -2);
  setFunction(L, env, "require", &trampoline<luaRequire>, 2);
  lua_setfield(L, env, "package");

  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  const int loaded = lua_gettop(L);
  for (const char* name : {"os", "io", "debug", "package"}) {
    lua_getfield(L, env, name);
    lua_setfield(L, loaded, name);
  }
  lua_settop(L, base);

  modules::installFs(L, projectDir);
  modules::installHttp(L);
  modules::installJson(L);
  modules::installYaml(L);
  modules::installDb(L, projectDir);
  lua_settop(L, base);
  lua_gc(L, LUA_GCRESTART, 0);
}

}  // namespace kiln::lua
