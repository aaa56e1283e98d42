#pragma once

#include <map>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "http/request.h"
#include "util/error.h"

namespace kiln::lua {

// Pushes a table mapping each key to its value, or to a list of its values when it has several.
void buildLuaQuery(lua_State* L, const http::FormPairs& pairs);

// Pushes a table mapping each lower-cased header name to the first value received under it.
void buildLuaHeaders(lua_State* L, const http::HeaderList& headers);

// URL-encoded text as a map of each key to its values joined with ","; or the first error.
util::Result<std::map<std::string, std::string>> parseFormString(std::string_view text);

// Pushes the table a handler receives: path, method, query, headers, body, json, form.
void pushRequestTable(lua_State* L, const http::Request& request, const std::string& body);

}  // namespace kiln::lua
