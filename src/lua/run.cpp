#include "lua/run.h"

#include <optional>

#include "lua/convert.h"
#include "lua/handler_results.h"
#include "lua/load.h"
#include "lua/request_table.h"
#include "lua/sandbox.h"
#include "lua/state.h"
#include "util/strings.h"

namespace kiln::lua {
namespace {

// The body is read into memory whole; past this size the run fails with "reading request body".
constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

// Traceback frames kept from the top and from the bottom of a deep stack.
constexpr int kTopFrames = 12;
constexpr int kBottomFrames = 10;

struct Run {
  const std::string& scriptPath;
  http::Request& request;
  const std::string& projectDir;
  TableBody tableBody;
  std::string stage;  // names the step an escaping error belongs to
  std::optional<util::Error> error;
  LuaResult result;
};

// The deepest level lua_getstack reaches; each probe walks the stack, so search.
int deepestLevel(lua_State* L) {
  lua_Debug ar;
  int low = 0, high = 1;
  while (lua_getstack(L, high, &ar)) {
    low = high;
    high *= 2;
  }
  while (high - low > 1) {
    int mid = low + (high - low) / 2;
    if (lua_getstack(L, mid, &ar)) low = mid;
    else high = mid;
  }
  return low;
}

void appendFrame(lua_State* L, int level, std::string& out) {
  lua_Debug ar;
  if (!lua_getstack(L, level, &ar) || !lua_getinfo(L, "Snl", &ar)) return;
  out += "\n\t";
  out += ar.short_src;
  out += ':';
  if (ar.currentline > 0) out += std::to_string(ar.currentline) + ":";
  if (*ar.namewhat != '\0') {
    out += " in function '";
    out += ar.name;
    out += '\'';
  } else if (*ar.what == 'm') {
    out += " in main chunk";
  } else if (*ar.what == 'C' || *ar.what == 't') {
    out += " ?";
  } else {
    out += " in function <";
    out += ar.short_src;
    out += ':';
    out += std::to_string(ar.linedefined);
    out += '>';
  }
}

// Message handler of the protected calls: the error's plain text and a traceback.
int withTraceback(lua_State* L) {
  std::string message = plainText(L, 1);
  message += "\nstack traceback:";
  const int deepest = deepestLevel(L);
  for (int level = 1; level <= deepest; ++level) {
    if (level == kTopFrames + 1 && deepest > kTopFrames + kBottomFrames) {
      message += "\n\t...";
      level = deepest - kBottomFrames;
      continue;
    }
    appendFrame(L, level, message);
  }
  lua_pushlstring(L, message.data(), message.size());
  return 1;
}

// Reads the handler global: the method's, else GET's; ordinary access, so a metatable on the
// globals takes part (and its errors end the run).
int lookupHandler(lua_State* L) {
  lua_pushvalue(L, 1);
  lua_gettable(L, LUA_GLOBALSINDEX);
  if (lua_isnil(L, -1)) lua_getfield(L, LUA_GLOBALSINDEX, "GET");
  return 1;
}

bool isCallable(lua_State* L, int idx) {
  if (lua_isfunction(L, idx)) return true;
  if (!luaL_getmetafield(L, idx, "__call")) return false;
  lua_pop(L, 1);
  return true;
}

std::string popMessage(lua_State* L) {
  std::string message = plainText(L, -1);
  lua_pop(L, 1);
  return message;
}

void fail(Run& run, const std::string& message) { run.error = util::wrapError(run.stage, util::makeError(message)); }

int runScript(lua_State* L) {
  Run& run = *static_cast<Run*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  run.stage = "setting up the script environment";
  setupLuaSandbox(L, run.projectDir);
  lua_pushcfunction(L, &trampoline<withTraceback>);
  const int handlerIndex = 1;

  run.stage = "loading script " + run.scriptPath;
  if (util::Status loaded = loadLuaFile(L, run.scriptPath); !loaded) {
    run.error = util::wrapError(run.stage, loaded.error());
    return 0;
  }
  if (lua_pcall(L, 0, 0, handlerIndex) != 0) {
    fail(run, popMessage(L));
    return 0;
  }

  run.stage = "finding handler";
  const std::string method = util::toUpperAscii(run.request.Method);
  lua_pushcfunction(L, &trampoline<lookupHandler>);
  lua_pushlstring(L, method.data(), method.size());
  if (lua_pcall(L, 1, 1, handlerIndex) != 0) {
    fail(run, popMessage(L));
    return 0;
  }
  if (lua_isnil(L, -1)) {
    run.error = util::makeError("no " + method + " handler defined in script");
    return 0;
  }
  const int handler = lua_gettop(L);

  run.stage = "reading request body";
  auto body = run.request.readBody(kMaxBodyBytes);
  if (!body) {
    run.error = util::wrapError(run.stage, body.error());
    return 0;
  }

  run.stage = "building the request table";
  pushRequestTable(L, run.request, *body);

  run.stage = "executing handler";
  if (!isCallable(L, handler)) {
    fail(run, "attempt to call a non-function object");
    return 0;
  }
  if (lua_pcall(L, 1, 3, handlerIndex) != 0) {
    fail(run, popMessage(L));
    return 0;
  }

  run.stage = "converting the handler's results";
  convertHandlerResults(L, handler, run.tableBody, run.result);
  return 0;
}

}  // namespace

util::Result<LuaResult> runLuaScript(const std::string& scriptPath, http::Request& request,
                                     const std::string& projectDir) {
  return runLuaScript(scriptPath, request, projectDir, TableBody::Json);
}

util::Result<LuaResult> runLuaScript(const std::string& scriptPath, http::Request& request,
                                     const std::string& projectDir, TableBody tableBody) {
  auto state = LuaState::create();
  if (!state) return util::makeError("creating the interpreter state: not enough memory");
  Run run{scriptPath, request, projectDir, tableBody, {}, std::nullopt, {}};
  // Everything that touches the state runs protected, so even running out of memory while
  // building tables ends as an error of the stage at hand.
  if (lua_cpcall(state->get(), &trampoline<runScript>, &run) != 0) {
    return util::wrapError(run.stage, util::makeError(popMessage(state->get())));
  }
  if (run.error) return std::move(*run.error);
  return std::move(run.result);
}

}  // namespace kiln::lua
