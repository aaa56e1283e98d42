/*
 * Turns an http::Request and its already read body into the table a Lua handler receives.
 * buildLuaQuery and buildLuaHeaders fold the query pairs and headers into tables. The body string
 * is stored as a field and also captured as upvalue 1 of the json and form closures, which parse
 * it when called. parseFormString decodes URL-encoded text into a map and joins repeated keys.
 */
#include "lua/request_table.h"

#include "http/form.h"
#include "lua/convert.h"
#include "lua/state.h"
#include "util/strings.h"

namespace kiln::lua {
namespace {

void pushText(lua_State* L, std::string_view s) { lua_pushlstring(L, s.data(), s.size()); }

void setText(lua_State* L, const char* key, std::string_view value) {
  pushText(L, value);
  lua_setfield(L, -2, key);
}

std::string_view bodyUpvalue(lua_State* L) {
  std::size_t n = 0;
  const char* s = lua_tolstring(L, lua_upvalueindex(1), &n);
  return std::string_view(s, n);
}

// req.json() -> value, nil | nil, message
int requestJson(lua_State* L) {
  // On success the first result is whatever unmarshalJSONToLua left on top, followed by nil.
  util::Status decoded = unmarshalJSONToLua(L, bodyUpvalue(L));
  if (!decoded) {
    lua_pushnil(L);
    pushText(L, decoded.error().message);
    return 2;
  }
  lua_pushnil(L);
  return 2;
}

// req.form() -> table, nil | nil, message
int requestForm(lua_State* L) {
  auto form = parseFormString(bodyUpvalue(L));
  if (!form) {
    lua_pushnil(L);
    pushText(L, form.error().message);
    return 2;
  }
  lua_createtable(L, 0, static_cast<int>(form->size()));
  for (const auto& [key, value] : *form) {
    pushText(L, key);
    pushText(L, value);
    lua_rawset(L, -3);
  }
  lua_pushnil(L);
  return 2;
}

}  // namespace

void buildLuaQuery(lua_State* L, const http::FormPairs& pairs) {
  lua_createtable(L, 0, static_cast<int>(pairs.size()));
  const int table = lua_gettop(L);
  // Example: a=1, a=2, a=3, b=x gives {a = {"1", "2", "3"}, b = "x"}. The first a is stored as a
  // string, the second turns it into a two-item list, and the third is appended.
  for (const auto& [key, value] : pairs) {
    pushText(L, key);
    lua_rawget(L, table);
    const int type = lua_type(L, -1);
    if (type == LUA_TNIL) {
      pushText(L, key);
      pushText(L, value);
      lua_rawset(L, table);
    } else if (type == LUA_TSTRING) {
      lua_createtable(L, 2, 0);
      // Stack here: the existing string value, then the new list. The string becomes item 1 and
      // the new value item 2, and the key is slid under the list so rawset stores the list.
      lua_pushvalue(L, -2);
      lua_rawseti(L, -2, 1);
      pushText(L, value);
      lua_rawseti(L, -2, 2);
      pushText(L, key);
      lua_insert(L, -2);
      lua_rawset(L, table);
    } else {
      pushText(L, value);
      lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
    }
    // Drops the lookup result left by lua_rawget in every branch.
    lua_pop(L, 1);
  }
}

void buildLuaHeaders(lua_State* L, const http::HeaderList& headers) {
  lua_createtable(L, 0, static_cast<int>(headers.size()));
  const int table = lua_gettop(L);
  for (const http::HeaderField& field : headers) {
    std::string name = util::toLowerAscii(field.name);
    pushText(L, name);
    lua_rawget(L, table);
    // Names are lower-cased first, so Accept and accept share one entry, and the earliest value is
    // kept.
    const bool seen = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (seen) continue;
    pushText(L, name);
    pushText(L, field.value);
    lua_rawset(L, table);
  }
}

util::Result<std::map<std::string, std::string>> parseFormString(std::string_view text) {
  http::FormDecode decoded = http::decodeForm(text);
  if (decoded.error) return util::makeError(*decoded.error);
  std::map<std::string, std::string> out;
  for (auto& [key, value] : decoded.pairs) {
    // Example: "a=1&a=2&b=3" gives a = "1,2" and b = "3".
    auto [it, inserted] = out.try_emplace(std::move(key), value);
    if (!inserted) it->second.append(",").append(value);
  }
  return out;
}

void pushRequestTable(lua_State* L, const http::Request& request, const std::string& body) {
  luaL_checkstack(L, 8, "building the request table");
  lua_createtable(L, 0, 7);
  setText(L, "path", request.Path);
  setText(L, "method", request.Method);
  buildLuaQuery(L, http::decodeForm(request.RawQuery).pairs);
  lua_setfield(L, -2, "query");
  buildLuaHeaders(L, request.Headers);
  lua_setfield(L, -2, "headers");
  pushText(L, body);
  // Stack is table, body. One copy becomes req.body, the other stays for the two closures below,
  // and the table ends on top.
  lua_pushvalue(L, -1);
  lua_setfield(L, -3, "body");
  // Both functions keep the body as it was read, whatever the script later does to req.body.
  lua_pushvalue(L, -1);
  lua_pushcclosure(L, &trampoline<requestJson>, 1);
  lua_setfield(L, -3, "json");
  lua_pushcclosure(L, &trampoline<requestForm>, 1);
  lua_setfield(L, -2, "form");
}

}  // namespace kiln::lua
