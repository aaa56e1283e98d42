// One bare script run: new state, sandbox, compile a 50-line script, call its handler, close.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "http/request.h"
#include "lua/load.h"
#include "lua/run.h"
#include "lua/sandbox.h"
#include "lua/state.h"
#include "values/json.h"

namespace {

// Measures what one Lua page request costs and where that cost goes. First a full bare run, then a
// state alone, a state with sandbox, and compiling alone. Next the same script through
// runLuaScript, and finally the two ways a data script's table can reach the caller.
// fiftyLineScript builds the generated script once into kScript: 20 helper functions, a summing
// function and a GET handler that fills 16 items and returns status 200 with a table. Bare runs go
// through lua_cpcall, so a Lua error comes back as a nonzero status with its message on the stack.
std::string fiftyLineScript() {
  std::string s = "local helpers = {}\n";
  for (int i = 1; i <= 20; ++i) {
    s += "function helpers.f" + std::to_string(i) + "(x) return x + " + std::to_string(i) + " end\n";
  }
  s += "local function total(n)\n  local sum = 0\n  for i = 1, n do sum = sum + helpers.f1(i) end\n  return sum\nend\n";
  s += "function GET(req)\n  local items = {}\n";
  for (int i = 1; i <= 16; ++i) s += "  items[#items + 1] = { id = " + std::to_string(i) + ", name = 'item' }\n";
  s += "  return 200, { total = total(10), items = items, path = req.path }\nend\n";
  return s;
}

const std::string kScript = fiftyLineScript();
// The bare script opens no files, so the sandbox is given a project path that does not exist.
const std::string kProject = "/nonexistent-project";

// Runs inside the protected call: sandbox, compile, run the chunk so GET gets defined, then call
// GET with a one-field request table.
int bareRun(lua_State* L) {
  kiln::lua::setupLuaSandbox(L, kProject);
  // luaL_error raises instead of returning normally, so a compile failure reaches lua_cpcall as a
  // nonzero status carrying this message.
  if (!kiln::lua::loadLuaText(L, kScript, "=bench")) return luaL_error(L, "compile failed");
  lua_call(L, 0, 0);
  lua_getglobal(L, "GET");
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, "/bench");
  lua_setfield(L, -2, "path");
  // GET's status, body and a third result are requested as three values and left on the stack.
  lua_call(L, 1, 3);
  return 0;
}

void BM_BareScriptRun(benchmark::State& state) {
  for (auto _ : state) {
    // A new state per iteration, so state creation is part of each timed run.
    auto lua = kiln::lua::LuaState::create();
    if (lua_cpcall(lua->get(), &kiln::lua::trampoline<bareRun>, nullptr) != 0) {
      // After a failed lua_cpcall the error message sits on top of the stack.
      state.SkipWithError(lua_tostring(lua->get(), -1));
      break;
    }
  }
}
BENCHMARK(BM_BareScriptRun);

// The parts of a bare run, to see where its time goes.
void BM_StateOnly(benchmark::State& state) {
  // Only creating the state, the baseline the other parts are compared against.
  for (auto _ : state) benchmark::DoNotOptimize(kiln::lua::LuaState::create());
}
BENCHMARK(BM_StateOnly);

int sandboxOnly(lua_State* L) {
  kiln::lua::setupLuaSandbox(L, kProject);
  return 0;
}

void BM_StateAndSandbox(benchmark::State& state) {
  for (auto _ : state) {
    auto lua = kiln::lua::LuaState::create();
    lua_cpcall(lua->get(), &kiln::lua::trampoline<sandboxOnly>, nullptr);
  }
}
BENCHMARK(BM_StateAndSandbox);

void BM_CompileFiftyLines(benchmark::State& state) {
  auto lua = kiln::lua::LuaState::create();
  for (auto _ : state) {
    if (!kiln::lua::loadLuaText(lua->get(), kScript, "=bench")) state.SkipWithError("compile failed");
    // Clearing the stack pops the compiled chunk, so the stack does not grow across iterations.
    lua_settop(lua->get(), 0);
  }
}
BENCHMARK(BM_CompileFiftyLines);

// The same through runLuaScript: the file read, the request table, the results converted.
void BM_RunLuaScript(benchmark::State& state) {
  // The process id in the name keeps simultaneous benchmark processes from sharing a directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kiln-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string script = (dir / "page.lua").string();
  std::ofstream(script) << kScript;
  for (auto _ : state) {
    kiln::http::Request request;
    request.Method = "GET";
    request.Path = "/page";
    request.RawQuery = "a=1&b=2";
    // The request carries a method, path and query; the script's own directory serves as the
    // project directory.
    auto result = kiln::lua::runLuaScript(script, request, dir.string());
    if (!result) {
      state.SkipWithError(result.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(result->Body);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RunLuaScript);

// A template's data script: its table reaches the caller as JSON text read back, or converted
// directly (argument 1).
void BM_DataScriptTable(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kiln-bench-data-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string script = (dir / "page_data.lua").string();
  // The data script returns 20 items, each with a string id, a name containing an ampersand, a
  // fractional price and two tags.
  std::ofstream(script) << "function GET(req)\n  local items = {}\n  for i = 1, 20 do\n"
                           "    items[i] = { id = 'item-' .. i, name = 'Item ' .. i .. ' & Co', price = i * 1.25,\n"
                           "                 tags = { 't' .. (i % 3), 't' .. (i % 5) } }\n  end\n"
                           "  return 200, { title = 'Twenty items', items = items }\nend\n";
  // Argument 0 requests the table as JSON text and parses it back here; argument 1 requests it as
  // a value and converts it with tableBodyObject.
  const bool direct = state.range(0) != 0;
  for (auto _ : state) {
    kiln::http::Request request;
    request.Method = "GET";
    request.Path = "/page";
    auto result = kiln::lua::runLuaScript(script, request, dir.string(),
                                          direct ? kiln::lua::TableBody::Value : kiln::lua::TableBody::Json);
    if (!result) {
      state.SkipWithError(result.error().message.c_str());
      break;
    }
    if (direct) {
      benchmark::DoNotOptimize(kiln::lua::tableBodyObject(std::move(*result->BodyValue)));
    } else {
      benchmark::DoNotOptimize(kiln::values::parseJson(result->Body));
    }
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DataScriptTable)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
