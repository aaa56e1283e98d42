/*
 * Checks the conversions between Lua values and JSON or host values: Lua to JSON text through
 * marshalLuaValue, a value's plain text through eval and plainText, JSON text into fresh Lua
 * tables, and host values pushed into Lua. Each table-driven test evaluates an expression in a
 * SandboxedLua, converts what is left on the stack and compares the text. Where the output holds
 * an address, the comparison is a full regular-expression match. Cases that push values reset the
 * stack with lua_settop so the next one starts empty, and several assert the stack height to show
 * that a conversion leaves exactly one value, or none.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "lua/convert.h"
#include "lua/handler_results.h"
#include "lua/run.h"
#include "values/json.h"
#include "sandboxed_lua.h"

namespace kiln::testing {
namespace {

struct Case {
  const char* lua;   // an expression
  std::string want;  // JSON text, or "error: " and the message
};

// Runs the expression as a returned value and converts the top of the stack. A failed run is
// prefixed "lua error: " and a failed conversion "error: ", so an expectation shows which step
// failed. The stack is emptied before returning, since all cases share one state.
std::string marshal(SandboxedLua& lua, const std::string& expr) {
  auto n = lua.run("return " + expr);
  if (!n) return "lua error: " + n.error().message;
  auto json = lua::marshalLuaValue(lua.L(), -1);
  lua_settop(lua.L(), 0);
  return json ? *json : "error: " + json.error().message;
}

// A table whose keys are all numbers becomes a list that runs from 1 up to the first gap: {'a',
// nil, 'c'} gives ["a"], and keys such as 0, 1.5, 1e20 or -1 are dropped. Any other key turns the
// table into an object keyed by text, sorted byte-wise, so "10" precedes "9" and "B" precedes "b".
// A shared but acyclic table is written out in full at each place it appears. NaN and the
// infinities are errors.
TEST(LuaToJson, ValuesAndTables) {
  const std::vector<Case> cases = {
      {"nil", "null"},
      {"true", "true"},
      {"'a<b'", R"("a\u003cb")"},
      {"1e21", "1e+21"},
      {"0.1", "0.1"},
      {"2^53", "9007199254740992"},
      {"'\\255\\254'", R"("\ufffd\ufffd")"},
      {"{}", "{}"},
      {"{1, 2, 3}", "[1,2,3]"},
      {"{'a', nil, 'c'}", R"(["a"])"},
      {"{[2] = 'b'}", "[]"},
      {"{[0] = 'z', 'a'}", R"(["a"])"},
      {"{[1.5] = 'h'}", "[]"},
      {"{1, 2, x = 3}", R"({"1":1,"2":2,"x":3})"},
      {"{[true] = 1}", R"({"true":1})"},
      {"{list = {}, n = 0}", R"({"list":{},"n":0})"},
      {"{10, 20, 30, [5] = 50}", "[10,20,30]"},
      {"{b = 1, B = 2, [10] = 3, [9] = 4}", R"({"10":3,"9":4,"B":2,"b":1})"},
      // Repeated key texts: strings replace whole-number keys, other keys replace both.
      {"{[1] = 'number', ['1'] = 'string'}", R"({"1":"string"})"},
      {"{[2^53] = 'other', ['9007199254740992'] = 'string'}", R"({"9007199254740992":"other"})"},
      {"{[1e20] = 'x'}", "[]"},
      {"{[-1] = 'a', [1] = 'b'}", R"(["b"])"},
      {"{{1, {2, {x = 3}}}}", R"([[1,[2,{"x":3}]]])"},
      {"(function() local s = {1} return {s, s} end)()", "[[1],[1]]"},
      {"0/0", "error: json: unsupported value: NaN"},
      {"{x = -1/0}", "error: json: unsupported value: -Inf"},
  };
  // One state serves every case because marshal clears the stack after each.
  SandboxedLua lua;
  for (const Case& c : cases) EXPECT_EQ(marshal(lua, c.lua), c.want) << c.lua;
}

// Functions, threads and userdata have no JSON kind, so each is written as the interpreter's plain
// text with its address. A table that has a __tostring metamethod is still converted as a table.
TEST(LuaToJson, ValuesWithoutHostKindBecomeTheirPlainText) {
  SandboxedLua lua;
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"{f = print}", R"(\{"f":"function: 0x[0-9a-f]+"\})"},
      {"{coroutine.create(function() end)}", R"(\["thread: 0x[0-9a-f]+"\])"},
      {"{newproxy()}", R"(\["userdata: 0x[0-9a-f]+"\])"},
      // __tostring plays no part.
      {"{setmetatable({}, {__tostring = function() return 'x' end})}", R"(\[\{\}\])"},
  };
  for (const auto& [expr, pattern] : cases) {
    std::string json = marshal(lua, expr);
    // regex_match must match the whole string, so no extra text may surround the pattern.
    EXPECT_TRUE(std::regex_match(json, std::regex(pattern))) << expr << " gave " << json;
  }
}

// A table met again while it is still being converted is written as its plain-text string instead
// of being entered. In the third case the cut falls at the second visit to a, which happens inside
// b.
TEST(LuaToJson, CyclesEndAsThePlainTextOfTheRepeatedTable) {
  SandboxedLua lua;
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"(function() local t = {} t.self = t return t end)()", R"(\{"self":"table: 0x[0-9a-f]+"\})"},
      {"(function() local t = {} t[1] = t return t end)()", R"(\["table: 0x[0-9a-f]+"\])"},
      {"(function() local a, b = {}, {} a.b = b b.a = a return a end)()",
       R"(\{"b":\{"a":"table: 0x[0-9a-f]+"\}\})"},
  };
  for (const auto& [expr, pattern] : cases) {
    std::string json = marshal(lua, expr);
    EXPECT_TRUE(std::regex_match(json, std::regex(pattern))) << expr << " gave " << json;
  }
}

// Builds chains 50000 levels deep, nested once through lists and once through object members. The
// converter stops at kMaxConversionDepth and writes the next table as its plain text.
TEST(LuaToJson, DeepNestingStopsAtTheDepthLimit) {
  SandboxedLua lua;
  for (const char* build : {"t = {t}", "t = {x = t}"}) {
    std::string json =
        marshal(lua, std::string("(function() local t = {} for i = 1, 50000 do ") + build + " end return t end)()");
    const std::size_t opens = json.find("\"table: 0x");
    ASSERT_NE(opens, std::string::npos) << build;
    std::size_t depth = 0;
    // Every bracket before the first "table: 0x" marker opens a level, because the built values
    // hold no strings ahead of it, so the count is the depth reached.
    for (std::size_t i = 0; i < opens; ++i) depth += json[i] == '[' || json[i] == '{';
    EXPECT_EQ(depth, static_cast<std::size_t>(lua::kMaxConversionDepth)) << build;
  }
}

// A data script's table reaches its template without the JSON text; it must give exactly what
// the text would have read back as.
TEST(TableBodyObject, MatchesTheJsonTextReadBack) {
  // Each case compares two routes to a map: tableBodyObject applied to convertLuaTableToHost, and
  // parseJson applied to formatLuaReturn's text. The cases cover NaN, infinities, invalid UTF-8,
  // keys whose texts clash, functions and cycles, and both routes must agree on whether a map
  // results and on its content.
  const char* tables[] = {
      "{title = 'T', count = 3, price = 1.25, neg = -(0), big = 2^53 + 1, tiny = 1e-300, huge = 1e300}",
      "{list = {1, 2, 3}, empty = {}, nested = {a = {b = {}}}, gap = {[2] = 'b'}, n = 0}",
      "{[1] = 'one', ['1'] = 'uno', [2] = 'two', [2.5] = 'x', [true] = 't', ['true'] = 'T'}",
      "{1, 2, 3}",
      "{}",
      "{{}}",
      "{x = 0/0}",
      "{items = {1, 2, -1/0}}",
      "{1, 0/0}",
      "{s = 'a\\255b', ['\\255'] = 1, ['\\254'] = 2, ok = 'fine'}",
      "{deep = {{{'\\192\\128'}}}}",
      "{s = '<&>\"\\\\\\n\\t\\1\\127', u = '\\226\\128\\168\\226\\128\\169', e = '\\240\\159\\152\\128'}",
      "{f = print, co = coroutine.create(function() end)}",
      "(function() local t = {} t.me = t t.list = {t} return t end)()",
      "{template = '', x = 1}",
  };
  SandboxedLua lua;
  for (const char* table : tables) {
    auto n = lua.run(std::string("return ") + table);
    ASSERT_TRUE(n && *n == 1) << table;
    std::optional<values::HostMap> viaJson;
    auto read = values::parseJson(lua::formatLuaReturn(lua.L(), -1));
    // A JSON null read back counts as an empty map. A parse failure or a list leaves viaJson
    // unset.
    if (read && read->isNull()) viaJson = values::HostMap{};
    if (read && read->isMap()) viaJson = std::move(read->asMap());
    // Reads the same stack slot that the text route used, before the stack is cleared.
    std::optional<values::HostMap> direct = lua::tableBodyObject(lua::convertLuaTableToHost(lua.L(), -1));
    lua_settop(lua.L(), 0);
    ASSERT_EQ(direct.has_value(), viaJson.has_value()) << table;
    if (direct) EXPECT_TRUE(*direct == *viaJson) << table;
  }
}

// eval returns the plain text of the results. -0 prints as 0, 1e15 prints without an exponent,
// 1234567.5 prints as 1.2345675e+06 and 0.000015 as 1.5e-05. NaN and the infinities print as NaN,
// +Inf and -Inf, and tables and functions print with their address.
TEST(LuaPlainText, NumberTextAndIdentities) {
  SandboxedLua lua;
  const std::vector<Case> cases = {
      {"3", "3"},           {"-12", "-12"},          {"2.5", "2.5"},
      {"-0", "0"},          {"1e15", "1000000000000000"},
      {"0.0001", "0.0001"}, {"123456.5", "123456.5"}, {"1234567.5", "1.2345675e+06"},
      {"0.000015", "1.5e-05"},                     {"0/0", "NaN"},
      {"1/0", "+Inf"},      {"-1/0", "-Inf"},        {"true", "true"},
      {"nil", "nil"},       {"'x'", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(lua.eval(std::string("return ") + c.lua), c.want) << c.lua;
  EXPECT_TRUE(std::regex_match(lua.eval("return {}"), std::regex("table: 0x[0-9a-f]+")));
  EXPECT_TRUE(std::regex_match(lua.eval("return print"), std::regex("function: 0x[0-9a-f]+")));
}

// tostring uses the same number text as plain text, while the .. operator keeps the interpreter's
// own format, so 1e15 becomes 1e+15 there. tostring still honours __tostring.
TEST(LuaPlainText, TostringWritesNumberTextWhileConcatenationKeepsTheInterpreterFormat) {
  SandboxedLua lua;
  const std::vector<Case> cases = {
      {"tostring(1e15)", "1000000000000000"},
      {"1e15 .. ''", "1e+15"},
      {"tostring(0/0)", "NaN"},
      {"tostring(1234567.5)", "1.2345675e+06"},
      {"tostring(setmetatable({}, {__tostring = function() return 'custom' end}))", "custom"},
      {"tostring(nil) .. tostring(false)", "nilfalse"},
  };
  for (const Case& c : cases) EXPECT_EQ(lua.eval(std::string("return ") + c.lua), c.want) << c.lua;
  // The identity in tostring is the one of the plain text.
  EXPECT_EQ(lua.eval("local t = {} return tostring(t) == (function() return tostring(t) end)()"), "true");
}

struct HostCase {
  const char* json;
  const char* check;  // Lua code over the global v, giving true
};

// Each case decodes into a fresh state and stores the value as the global v. A null inside an
// array is skipped, so [1, null, 3] gives v[2] == 3. A null member is omitted and a top-level null
// becomes nil. Object keys stay strings, empty arrays and objects become plain tables without a
// metatable, and NUL bytes survive.
TEST(JsonToLua, ReadsIntoNewTables) {
  const std::vector<HostCase> cases = {
      {"[1, null, 3]", "return v[1] == 1 and v[2] == 3 and v[3] == nil"},
      {R"({"a": null})", "return next(v) == nil"},
      {"null", "return v == nil"},
      {"42", "return v == 42"},
      {R"({"1": true})", "return v['1'] == true and v[1] == nil"},
      {R"({"a": {"b": [true, "x"]}})", "return v.a.b[1] == true and v.a.b[2] == 'x'"},
      {"[[], {}]", "return next(v[1]) == nil and next(v[2]) == nil and getmetatable(v[1]) == nil"},
      {R"("a\u0000b")", "return v == 'a\\0b'"},
  };
  for (const HostCase& c : cases) {
    SandboxedLua lua;
    auto decoded = lua::unmarshalJSONToLua(lua.L(), c.json);
    ASSERT_TRUE(decoded.ok()) << c.json << ": " << decoded.error().message;
    // lua_setglobal pops the decoded value, so the height check below shows that decoding pushed
    // exactly one value.
    lua_setglobal(lua.L(), "v");
    EXPECT_EQ(lua.eval(c.check), "true") << c.json;
    EXPECT_EQ(lua_gettop(lua.L()), 0) << c.json;
  }
}

// A decoding failure returns the reader's message and leaves the stack height at zero.
TEST(JsonToLua, ReaderErrorsPushNothing) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"", "unexpected end of JSON input"},
      {"[1,2]x", "invalid character 'x' after top-level value"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
  };
  SandboxedLua lua;
  for (const auto& [json, message] : cases) {
    auto decoded = lua::unmarshalJSONToLua(lua.L(), json);
    ASSERT_FALSE(decoded.ok()) << json;
    EXPECT_EQ(decoded.error().message, message) << json;
    EXPECT_EQ(lua_gettop(lua.L()), 0) << json;
  }
}

// Nests 9000 levels of arrays and of single-member objects around the number 1. Decoding leaves
// one value on the stack, and encoding gives the input back byte for byte.
TEST(JsonToLua, DeepDocumentsRoundTripWithoutGrowingTheStack) {
  for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{\"k\":", "}"}}) {
    std::string json;
    for (int i = 0; i < 9000; ++i) json += open;
    json += "1";
    for (int i = 0; i < 9000; ++i) json += close;
    SandboxedLua lua;
    ASSERT_TRUE(lua::unmarshalJSONToLua(lua.L(), json).ok()) << open;
    EXPECT_EQ(lua_gettop(lua.L()), 1);
    auto back = lua::marshalLuaValue(lua.L(), -1);
    ASSERT_TRUE(back.ok()) << open;
    EXPECT_EQ(*back, json) << open;
  }
}

// Host values with no Lua kind arrive as strings. An integer above 2^53 keeps its exact digits,
// and a map with number keys takes the map[1:a 2:[x y]] form. The last case shows the same
// conversion for an item inside a list.
TEST(HostToLua, YamlOnlyKindsBecomeText) {
  SandboxedLua lua;
  using values::HostValue;
  const std::vector<std::pair<HostValue, const char*>> cases = {
      {HostValue::integer(9007199254740993), "9007199254740993"},
      {HostValue::generalMap({{HostValue(1), HostValue("a")},
                              {HostValue(2), HostValue(values::HostList{HostValue("x"), HostValue("y")})}}),
       "map[1:a 2:[x y]]"},
      {HostValue(values::HostList{HostValue::integer(-3)}), "-3"},
  };
  for (const auto& [value, want] : cases) {
    lua::convertHostToLua(lua.L(), value);
    // A list arrives as a table, so its first item is pushed to be checked in its place.
    if (lua_istable(lua.L(), -1)) lua_rawgeti(lua.L(), -1, 1);
    EXPECT_EQ(lua_type(lua.L(), -1), LUA_TSTRING) << want;
    EXPECT_EQ(lua::plainText(lua.L(), -1), want);
    lua_settop(lua.L(), 0);
  }
}

}  // namespace
}  // namespace kiln::testing
