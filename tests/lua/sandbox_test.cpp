/*
 * Checks what a sandboxed Lua 5.1 state exposes and enforces. It covers the exact globals and
 * library fields, the absence of the full io, os, debug and package functions, and the refusal of
 * binary chunks. It also covers file loading limited to the project directory, require over
 * project files, print's output, and the interpreter's call and memory limits. Most tests compare
 * eval's |-joined results through runCases, which substitutes {dir} in both code and expectation.
 * The allocator test calls LuaAllocator's static hook directly.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sandboxed_lua.h"
#include "support/temp_dir.h"

namespace kiln::testing {
namespace {

struct Case {
  const char* code;
  std::string want;
};

std::string fill(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

// "{dir}" in code and expectation stands for the project directory.
void runCases(SandboxedLua& lua, const std::vector<Case>& cases, const std::string& dir = "") {
  // With the default empty dir, each {dir} is simply removed.
  for (const Case& c : cases) EXPECT_EQ(lua.eval(fill(c.code, dir)), fill(c.want, dir)) << c.code;
}

// The sorted keys of a table expression, joined with blanks.
std::string keysOf(const std::string& table) {
  // tostring makes every key a string for table.sort, which orders byte-wise, so _G and _VERSION
  // come before the lower-case names.
  return "local names = {} for k in pairs(" + table +
         ") do names[#names + 1] = tostring(k) end table.sort(names) return table.concat(names, ' ')";
}

// Lists every global and every library field, so adding or removing any name changes these
// strings. io, debug and package.loaded are present but empty, and gfind and mod are the same
// functions as gmatch and fmod.
TEST(Sandbox, HasExactlyTheAllowedGlobalsAndLibraryFields) {
  SandboxedLua lua;
  runCases(lua, {
      {keysOf("_G").c_str(),
       "_G _VERSION assert collectgarbage coroutine db debug dofile error fs getfenv getmetatable http io "
       "ipairs json load loadfile loadstring math module newproxy next os package pairs pcall print rawequal "
       "rawget rawset require select setfenv setmetatable string table tonumber tostring type unpack xpcall yaml"},
      {keysOf("string").c_str(), "byte char dump find format gfind gmatch gsub len lower match rep reverse sub upper"},
      {keysOf("table").c_str(), "concat getn insert maxn remove sort"},
      {keysOf("math").c_str(),
       "abs acos asin atan atan2 ceil cos cosh deg exp floor fmod frexp huge ldexp log log10 max min mod modf pi "
       "pow rad random randomseed sin sinh sqrt tan tanh"},
      {keysOf("coroutine").c_str(), "create resume running status wrap yield"},
      {keysOf("os").c_str(), "date time"},
      {keysOf("io").c_str(), ""},
      {keysOf("debug").c_str(), ""},
      {keysOf("package").c_str(), "loaded preload"},
      {keysOf("package.loaded").c_str(), ""},
      {keysOf("fs").c_str(), "exists list read write"},
      {"return _VERSION, _G == getfenv(0), string.gfind == string.gmatch, math.mod == math.fmod", "Lua 5.1|true|true|true"},
  });
}

// module(name) takes its table from the interpreter's record of loaded libraries. For os, io,
// debug and package the cases show it yields the trimmed sandbox tables, without the functions
// listed above.
TEST(Sandbox, TheFullLibrariesAreUnreachable) {
  SandboxedLua lua;
  runCases(lua, {
      {"return jit, ffi, gcinfo, io.open, io.popen, io.write, os.execute, os.exit, os.getenv, os.remove",
       "nil|nil|nil|nil|nil|nil|nil|nil|nil|nil"},
      {"return debug.getinfo, debug.getregistry, package.path, package.cpath, package.loaders, package.loadlib, "
       "package.seeall",
       "nil|nil|nil|nil|nil|nil|nil"},
      // module() consults the interpreter's own table of loaded libraries.
      {"local f = function() module('os') end f() local m = getfenv(f) return m == os, m.execute", "true|nil"},
      {"local f = function() module('io') end f() return getfenv(f) == io, io.open", "true|nil"},
      {"local f = function() module('debug') end f() return getfenv(f) == debug", "true"},
      {"local f = function() module('package') end f() return getfenv(f) == package, package.loadlib", "true|nil"},
      {"local f = function() module('_G') end f() return getfenv(f) == _G", "true"},
      {"return getfenv(print) == _G, getfenv(require) == _G", "true|true"},
      {"return getmetatable('').__index == string, ('abc'):upper()", "true|ABC"},
  });
}

// Binary chunks are refused in every form: as a string, streamed through a reader that first
// returns an empty piece and then the first byte alone, or read from a file by loadfile, dofile or
// require. Source text still loads both as a string and through a reader.
TEST(Sandbox, PrecompiledChunksAreRefused) {
  TempDir project;
  SandboxedLua lua(project.path());
  // fs.write places the dumped chunks in the project: b.luac for the loaders, and b.lua so that
  // require('b') finds one.
  ASSERT_EQ(lua.eval("return fs.write('b.luac', string.dump(function() return 1 end))"), "true|nil");
  ASSERT_EQ(lua.eval("return fs.write('b.lua', string.dump(function() _M = 1 end))"), "true|nil");
  runCases(lua, {
      {"return loadstring(string.dump(function() return 1 end))", "nil|attempt to load a binary chunk"},
      {"local s = string.dump(function() return 1 end) local parts = {'', s:sub(1, 1), s:sub(2)} "
       "local i = 0 return load(function() i = i + 1 return parts[i] end)",
       "nil|attempt to load a binary chunk"},
      {"return loadfile('b.luac')", "nil|attempt to load a binary chunk"},
      {"return pcall(dofile, 'b.luac')", "false|attempt to load a binary chunk"},
      {"return require('b')", "nil|loading module b: attempt to load a binary chunk"},
      // Source text still loads every way.
      {"return loadstring('return 1 + 1')()", "2"},
      {"local done = false return load(function() if done then return nil end done = true return 'return 3' end)()",
       "3"},
  });
}

// Paths resolve against the project as fs paths do: escapes and outside absolute paths are
// refused. Extra arguments reach the loaded chunk through ..., and a #! first line is skipped. A
// missing file or a directory reports the open or read error.
TEST(Sandbox, DofileAndLoadfileStayInsideTheProject) {
  TempDir base;
  const std::string dir = base.mkdir("site");
  base.write("outside.lua", "return 'outside'");
  base.write("site/lib/x.lua", "return 'x', ...");
  base.write("site/script.lua", "#!/usr/bin/env lua\nreturn 'shebang skipped'");
  SandboxedLua lua(dir);
  runCases(lua, {
      {"return pcall(dofile, '../outside.lua')", "false|access denied"},
      {"return loadfile('/etc/passwd')", "nil|access denied"},
      {"return loadfile('lib/x.lua')('arg')", "x|arg"},
      {"return dofile('lib/x.lua')", "x"},
      {"return dofile('{dir}/lib/../lib/x.lua')", "x"},
      {"return dofile('script.lua')", "shebang skipped"},
      {"return loadfile('missing.lua')", "nil|open {dir}/missing.lua: no such file or directory"},
      {"return pcall(dofile, 'lib')", "false|read {dir}/lib: is a directory"},
      // No name would mean standard input, which is not a project file.
      {"return loadfile()", "nil|access denied"},
      {"return pcall(dofile)", "false|access denied"},
  }, dir);
}

// Modules hand back the _M they set. A file that leaves _M unset yields a single nil and is not
// kept, so nomod runs again on the next require. The same file written under different names loads
// again each time, as runs counts. A successful load leaves _M nil for both the module and its
// caller, while a missing module leaves _M untouched. Load errors are prefixed with "loading
// module" and the name, and package.loaded entries are answered without a file.
TEST(Sandbox, RequireLoadsProjectModules) {
  TempDir project;
  project.write("lib/util.lua", "runs = (runs or 0) + 1\n_M = { hello = function() return 'hi' end }");
  project.write("5.lua", "_M = 'five'");
  project.write("nomod.lua", "nomodRuns = (nomodRuns or 0) + 1\nlocal M = {}\nreturn M");
  project.write("outer.lua", "_M = 'outer' local inner = require('inner') seenAfter = _M");
  project.write("inner.lua", "_M = 'inner'");
  project.write("bad.lua", "this is not lua");
  project.write("boom.lua", "error('kaboom')");
  project.write("_private/m.lua", "_M = 'private'");
  project.write("falsy.lua", "_M = false");
  // Requires itself before setting _M, counting its nesting in depth and keeping the first error
  // it receives.
  project.write("cycle.lua",
                "depth = (depth or 0) + 1\nlocal m, err = require('cycle')\n"
                "if err and not firstErr then firstErr = err end\n_M = 'cycle'");
  SandboxedLua lua(project.path());
  runCases(lua, {
      {"return require()", "nil|require: missing module name"},
      {"return require({})", "nil|require: missing module name"},
      {"return require('')", "nil|require: missing module name"},
      {"return require(5)", "five"},
      {"return require('x.y')", "nil|module x.y not found"},
      {"return require('5\\0')", std::string("nil|module 5\0 not found", 23)},
      {"return require('lib.util').hello(), require('lib.util') == require('lib.util'), runs", "hi|true|1"},
      {"return require('lib/util') ~= require('lib.util'), runs", "true|2"},
      {"return require('/lib/util') ~= nil, runs", "true|3"},
      {"return select('#', require('nomod')), require('nomod'), nomodRuns", "1|nil|2"},
      {"_M = 'mine' require('outer') return seenAfter, _M", "nil|nil"},
      {"_M = 'mine' require('missing') return _M", "mine"},
      {"local m, err = require('bad') return m, err:sub(1, 20)", "nil|loading module bad: "},
      {"return require('boom')", "nil|loading module boom: {dir}/boom.lua:1: kaboom"},
      {"return require('_private.m')", "private"},
      {"return require('falsy'), require('falsy')", "false|false"},
      {"package.loaded['cfg'] = { debug = true } return require('cfg').debug", "true"},
      // require keeps the table it was given, whatever the script does to package.
      {"package.loaded = {} package = nil return require('cfg').debug", "true"},
  }, project.path());

  // A module requiring itself runs nested until the interpreter's limit stops the innermost
  // load; the outer loads then complete.
  // (In this build the C-call limit ends it, met while compiling the innermost copy.)
  EXPECT_EQ(lua.eval("return require('cycle'), depth > 10, firstErr:sub(1, 22)"), "cycle|true|loading module cycle: ");
}

// Points standard output at a pipe while the code runs, then restores it. The write end is closed
// before reading so that the read loop meets end of file. print separates its arguments with tabs,
// writes numbers as plain text and honours __tostring, and an empty print writes a bare newline.
TEST(Sandbox, PrintWritesOneLineToStandardOutput) {
  SandboxedLua lua;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  std::string result =
      lua.eval("print('a', 1, nil, 1e15, setmetatable({}, {__tostring = function() return 'custom' end})) "
               "print() return 'done'");
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(fds[1]);
  std::string printed;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(result, "done");
  EXPECT_EQ(printed, "a\t1\tnil\t1000000000000000\tcustom\n\n");
}

// Both overflows come back as errors that pcall catches, and the last case shows the state still
// evaluates code afterwards.
TEST(Sandbox, InterpreterLimitsAreOrdinaryErrors) {
  SandboxedLua lua;
  runCases(lua, {
      // Lua-to-Lua calls stop at the interpreter's call limit (20000 frames in this build).
      {"local function f() return 1 + f() end local ok, err = pcall(f) return ok, err:match('stack overflow$')",
       "false|stack overflow"},
      // Calls through C (metamethods, pcall) stop at its C-call limit (200).
      {"local t = setmetatable({}, {}) getmetatable(t).__index = function(s, k) return s[k] end "
       "local ok, err = pcall(function() return t.x end) return ok, err:match('C stack overflow$')",
       "false|C stack overflow"},
      {"return 'still usable'", "still usable"},
  });
}

TEST(Sandbox, MemoryIsCappedPerState) {
  // The second argument caps the state's memory at 16 << 20 bytes; none of these cases touches the
  // project path.
  SandboxedLua lua("/nonexistent", std::size_t{16} << 20);
  // The interpreter collects no garbage when an allocation fails, so collect between cases.
  for (const Case& c : std::vector<Case>{
           {"local t = {} for i = 1, 1e9 do t[i] = ('x'):rep(64) .. i end", "error: not enough memory"},
           {"local s = 'x' return pcall(function() while true do s = s .. s end end)", "false|not enough memory"},
           {"return #('y'):rep(1024 * 1024)", "1048576"},
       }) {
    EXPECT_EQ(lua.eval(c.code), c.want) << c.code;
    lua_gc(lua.L(), LUA_GCCOLLECT, 0);
  }
}

// Uses the lua_Alloc convention: a null pointer allocates, a new size of 0 frees, and any other
// call resizes while keeping the common prefix. The loop moves one block from 8 bytes across sizes
// in both directions, checking the kept bytes each time. Under the 4096-byte limit, 8192 fails
// outright, and 200 more fails while the 4000-byte block is live. Shrinking that block succeeds,
// and after both frees little may remain counted in use.
TEST(LuaAllocator, KeepsContentsAcrossSizeClassesAndHoldsTheLimit) {
  lua::LuaAllocator allocator(4096);
  // Passes the allocator object as the user data, as the interpreter passes it to its allocation
  // hook.
  auto call = [&](void* p, std::size_t o, std::size_t n) { return lua::LuaAllocator::allocate(&allocator, p, o, n); };
  // Grow a block through small classes into a large one and back, checking the bytes each time.
  std::size_t size = 8;
  auto* p = static_cast<unsigned char*>(call(nullptr, 0, size));
  for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<unsigned char>(i);
  for (std::size_t next : {24, 200, 512, 513, 2000, 600, 100, 3}) {
    p = static_cast<unsigned char*>(call(p, size, next));
    ASSERT_NE(p, nullptr) << next;
    for (std::size_t i = 0; i < std::min(size, next); ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(i)) << next;
    for (std::size_t i = size; i < next; ++i) p[i] = static_cast<unsigned char>(i);
    size = next;
  }
  EXPECT_EQ(call(nullptr, 0, 8192), nullptr);   // past the limit
  void* big = call(nullptr, 0, 4000);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(call(nullptr, 0, 200), nullptr);
  void* shrunk = call(big, 4000, 100);
  EXPECT_NE(shrunk, nullptr);
  call(shrunk, 100, 0);
  call(p, size, 0);
  EXPECT_LE(allocator.inUse(), 128u);
}

}  // namespace
}  // namespace kiln::testing
