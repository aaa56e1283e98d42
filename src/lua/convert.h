#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <lua.hpp>

#include "util/error.h"
#include "values/host_value.h"

namespace kiln::lua {

// The text a Lua value stands for wherever it becomes host text: strings as they are, numbers in
// their number text, "true"/"false", "nil", and "table: 0x55d0..." style identities for the rest.
// Never consults __tostring.
std::string plainText(lua_State* L, int idx);

// The text of a script function's argument: a string as it is, a number in its number text,
// anything else (missing included) the empty text.
std::string argText(lua_State* L, int idx);

// Groups of the visiting order: whole-number keys 1..kMaxIndexKey first, then string keys, then
// every other key. A later group's entry replaces an earlier one with the same key text.
enum class KeyGroup { Index = 0, String = 1, Other = 2 };
inline constexpr lua_Integer kMaxIndexKey = 67108863;
KeyGroup keyGroup(lua_State* L, int idx);

// Entries gathered in any order and laid into a text-keyed map in the visiting order.
template <class V>
class VisitOrder {
 public:
  void add(KeyGroup group, std::string key, V value) {
    groups_[static_cast<int>(group)].emplace_back(std::move(key), std::move(value));
  }
  template <class Map>
  void moveInto(Map& out) {
    for (auto& group : groups_) {
      for (auto& [key, value] : group) out.insert_or_assign(std::move(key), std::move(value));
    }
  }

 private:
  std::array<std::vector<std::pair<std::string, V>>, 3> groups_;
};

// Lua to host; never fails. A table met again inside itself, nesting deeper than
// kMaxConversionDepth, and tables past kMaxConvertedValues in one conversion become their plain
// text, so that every conversion ends and its result stays bounded.
inline constexpr int kMaxConversionDepth = 10000;
inline constexpr std::size_t kMaxConvertedValues = std::size_t{1} << 24;
values::HostValue convertLuaValue(lua_State* L, int idx);
values::HostValue convertLuaTableToHost(lua_State* L, int idx);

// Host to Lua: pushes exactly one value. Never fails (short of memory).
void convertHostToLua(lua_State* L, const values::HostValue& value);

// JSON text of a Lua value; fails only for NaN and the infinities.
util::Result<std::string> marshalLuaValue(lua_State* L, int idx);

// Reads JSON and pushes the value (one value, nil for null); pushes nothing on failure.
util::Status unmarshalJSONToLua(lua_State* L, std::string_view json);

}  // namespace kiln::lua
