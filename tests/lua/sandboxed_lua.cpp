/*
 * Builds a Lua state with the sandbox set up over a project directory, then runs text snippets in
 * it. The constructor runs the sandbox setup as a protected call, so a Lua error there becomes an
 * exception. run leaves a chunk's results on the stack and returns their count. eval joins those
 * results into one string and then pops them.
 */
#include "sandboxed_lua.h"

#include <stdexcept>

#include "lua/convert.h"
#include "lua/load.h"
#include "lua/sandbox.h"

namespace kiln::testing {
namespace {

// lua_cpcall hands its pointer over as light userdata at index 1. That pointer is the address of
// projectDir_, so the member must live as long as this call does.
int setup(lua_State* L) {
  lua::setupLuaSandbox(L, *static_cast<const std::string*>(lua_touserdata(L, 1)));
  return 0;
}

}  // namespace

SandboxedLua::SandboxedLua(std::string projectDir, std::size_t memoryLimit)
    : projectDir_(std::move(projectDir)), state_(lua::LuaState::create(memoryLimit)) {
  // A null state from create throws here, and so does any Lua error raised during setup.
  if (!state_ || lua_cpcall(L(), &lua::trampoline<setup>, &projectDir_) != 0) {
    throw std::runtime_error("cannot set up the sandbox");
  }
}

util::Result<int> SandboxedLua::run(std::string_view code) {
  // base is the stack height before the chunk, so only the chunk's own values are counted. For
  // example, base 2 and a height of 5 after the call gives 3.
  const int base = lua_gettop(L());
  if (auto loaded = lua::loadLuaText(L(), code, "=snippet"); !loaded) return loaded.error();
  if (lua_pcall(L(), 0, LUA_MULTRET, 0) != 0) {
    // After a failed pcall the error object is the only value left above base. It is popped so the
    // stack goes back to base.
    std::string message = lua::plainText(L(), -1);
    lua_pop(L(), 1);
    return util::makeError(message);
  }
  return lua_gettop(L()) - base;
}

std::string SandboxedLua::eval(std::string_view code) {
  auto n = run(code);
  if (!n) return "error: " + n.error().message;
  std::string out;
  // first is the index of the first result. For example, 2 results on a stack of height 5 give
  // first = 4.
  const int first = lua_gettop(L()) - *n + 1;
  for (int i = first; i <= lua_gettop(L()); ++i) {
    if (i > first) out += "|";
    out += lua::plainText(L(), i);
  }
  // Drops the results so the stack ends at the height it had before run.
  lua_settop(L(), first - 1);
  return out;
}

}  // namespace kiln::testing
