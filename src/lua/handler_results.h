#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "lua/run.h"

namespace kiln::lua {

// The status a handler's first result stands for, before values below 1 become 200: numbers
// truncated toward zero; strings trimmed and read as an integer (0x, 0o, 0b and leading-0
// octal forms) or else as a floating-point number; 0 for anything else, NaN, the infinities and
// numbers outside the signed 64-bit range.
std::int64_t statusFromLua(lua_State* L, int idx);
std::int64_t statusFromText(std::string_view text);

// The body text of a handler's second result.
std::string formatLuaReturn(lua_State* L, int idx);

// Fills status, body or template, headers and content type from the handler's three results
// at `first`, `first + 1` and `first + 2`; a table body as `tableBody` asks.
void convertHandlerResults(lua_State* L, int first, TableBody tableBody, LuaResult& out);

}  // namespace kiln::lua
