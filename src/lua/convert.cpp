#include "lua/convert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "values/default_text.h"
#include "values/json.h"
#include "values/number_text.h"

namespace kiln::lua {

using values::HostList;
using values::HostMap;
using values::HostValue;

std::string plainText(lua_State* L, int idx) {
  switch (lua_type(L, idx)) {
    case LUA_TSTRING: {
      std::size_t n = 0;
      const char* s = lua_tolstring(L, idx, &n);
      return std::string(s, n);
    }
    case LUA_TNUMBER:
      return values::numberText(lua_tonumber(L, idx));
    case LUA_TBOOLEAN:
      return lua_toboolean(L, idx) ? "true" : "false";
    case LUA_TNIL:
    case LUA_TNONE:
      return "nil";
    default: {
      std::string out = lua_typename(L, lua_type(L, idx));
      out += ": 0x";
      char hex[2 * sizeof(std::uintptr_t)];
      auto [end, ec] = std::to_chars(hex, hex + sizeof hex, reinterpret_cast<std::uintptr_t>(lua_topointer(L, idx)), 16);
      out.append(hex, end);
      return out;
    }
  }
}

std::string argText(lua_State* L, int idx) {
  switch (lua_type(L, idx)) {
    case LUA_TSTRING:
    case LUA_TNUMBER:
      return plainText(L, idx);
    default:
      return std::string();
  }
}

KeyGroup keyGroup(lua_State* L, int idx) {
  switch (lua_type(L, idx)) {
    case LUA_TSTRING:
      return KeyGroup::String;
    case LUA_TNUMBER: {
      lua_Number d = lua_tonumber(L, idx);
      if (d >= 1 && d <= static_cast<lua_Number>(kMaxIndexKey) && d == std::floor(d)) return KeyGroup::Index;
      return KeyGroup::Other;
    }
    default:
      return KeyGroup::Other;
  }
}

namespace {

// Converts one Lua value. Nested tables are walked on the Lua stack while they nest shallowly;
// deeper than kStackNesting, before going into a child table the parent (and the key of a running
// lua_next) are parked in a spill table, so that the Lua stack stays flat however deep the tables
// nest (a C function may hold only a few thousand stack slots).
class LuaToHost {
 public:
  explicit LuaToHost(lua_State* L) : L_(L) {}

  HostValue convert(int idx) {
    if (lua_type(L_, idx) != LUA_TTABLE) return scalar(idx);
    idx = idx < 0 ? lua_gettop(L_) + idx + 1 : idx;
    luaL_checkstack(L_, 6, "converting a table");
    lua_pushnil(L_);
    spill_ = lua_gettop(L_);
    lua_pushvalue(L_, idx);
    HostValue out = table(spill_ + 1);
    lua_settop(L_, spill_ - 1);
    return out;
  }

 private:
  // Nesting walked with the tables on the Lua stack (three slots a level).
  static constexpr int kStackNesting = 48;
  // Tables on the path are looked up by a scan while the path is this short.
  static constexpr std::size_t kScannedPath = 64;

  HostValue scalar(int idx) {
    switch (lua_type(L_, idx)) {
      case LUA_TNIL:
        return HostValue();
      case LUA_TBOOLEAN:
        return HostValue(lua_toboolean(L_, idx) != 0);
      case LUA_TNUMBER:
        return HostValue(static_cast<double>(lua_tonumber(L_, idx)));
      case LUA_TSTRING: {
        std::size_t n = 0;
        const char* s = lua_tolstring(L_, idx, &n);
        return HostValue(std::string(s, n));
      }
      default:
        return HostValue(plainText(L_, idx));
    }
  }

  // Whether the table is being converted further up; records it as such when not.
  bool enterPath(const void* id) {
    const std::size_t scanned = std::min(path_.size(), kScannedPath);
    if (std::find(path_.begin(), path_.begin() + static_cast<std::ptrdiff_t>(scanned), id) !=
        path_.begin() + static_cast<std::ptrdiff_t>(scanned)) {
      return false;
    }
    if (path_.size() >= kScannedPath && !deepPath_.insert(id).second) return false;
    path_.push_back(id);
    return true;
  }

  void leavePath() {
    if (path_.size() > kScannedPath) deepPath_.erase(path_.back());
    path_.pop_back();
  }

  // The table at `t`, the top of the stack.
  HostValue table(int t) {
    if (depth_ >= kMaxConversionDepth || count_ >= kMaxConvertedValues || !enterPath(lua_topointer(L_, t))) {
      return HostValue(plainText(L_, t));
    }
    ++depth_;
    HostValue out = isList(t) ? list(t) : map(t);
    --depth_;
    leavePath();
    return out;
  }

  // A list when some key is a number and none is a string.
  bool isList(int t) {
    bool number = false;
    lua_pushnil(L_);
    while (lua_next(L_, t) != 0) {
      lua_pop(L_, 1);
      int type = lua_type(L_, -1);
      if (type == LUA_TSTRING) {
        lua_pop(L_, 1);
        return false;
      }
      number = number || type == LUA_TNUMBER;
    }
    return number;
  }

  // Kept out of table(), which recursion repeats: its frame stays small.
  [[gnu::noinline]] HostValue list(int t) {
    HostList items;
    items.reserve(std::min<std::size_t>(lua_objlen(L_, t), 1024));
    for (lua_Integer i = 1; i <= kMaxIndexKey; ++i) {
      lua_rawgeti(L_, t, static_cast<int>(i));
      if (lua_isnil(L_, -1)) {
        lua_pop(L_, 1);
        break;
      }
      items.push_back(child(t, false));
    }
    return HostValue(std::move(items));
  }

  // String keys cannot share a text with each other, so they go straight into the map; the
  // other keys wait for them, to be laid in by the visiting order (index keys give way to
  // string keys, the remaining keys replace both). Each value is converted in its place, which
  // keeps this frame, repeated for every level of nesting, small.
  [[gnu::noinline]] HostValue map(int t) {
    HostMap out;
    std::vector<std::pair<std::string, HostValue>> indexEntries, otherEntries;
    lua_pushnil(L_);
    while (lua_next(L_, t) != 0) {
      HostValue* slot;
      if (lua_type(L_, t + 1) == LUA_TSTRING) {
        std::size_t n = 0;
        const char* s = lua_tolstring(L_, t + 1, &n);
        slot = &out.try_emplace(std::string(s, n)).first->second;
      } else {
        auto& entries = keyGroup(L_, t + 1) == KeyGroup::Index ? indexEntries : otherEntries;
        slot = &entries.emplace_back(plainText(L_, t + 1), HostValue()).second;
      }
      *slot = child(t, true);
    }
    for (auto& [key, value] : indexEntries) out.try_emplace(std::move(key), std::move(value));
    for (auto& [key, value] : otherEntries) out.insert_or_assign(std::move(key), std::move(value));
    return HostValue(std::move(out));
  }

  // Converts and pops the value on top; the table sits at `t` with, when `keyed`, the key above it.
  HostValue child(int t, bool keyed) {
    ++count_;
    if (lua_type(L_, -1) != LUA_TTABLE) return popScalar();
    if (depth_ >= kStackNesting) return spilledChild(t, keyed);
    luaL_checkstack(L_, 4, "converting a table");
    HostValue v = table(lua_gettop(L_));
    lua_pop(L_, 1);
    return v;
  }

  [[gnu::noinline]] HostValue popScalar() {
    HostValue v = scalar(-1);
    lua_pop(L_, 1);
    return v;
  }

  // The child table on top takes the place of its parent, which waits in the spill table.
  [[gnu::noinline]] HostValue spilledChild(int t, bool keyed) {
    if (lua_isnil(L_, spill_)) {
      lua_newtable(L_);
      lua_replace(L_, spill_);
    }
    const int slot = 2 * depth_;
    lua_pushvalue(L_, t);
    lua_rawseti(L_, spill_, slot - 1);
    if (keyed) {
      lua_pushvalue(L_, t + 1);
      lua_rawseti(L_, spill_, slot);
    }
    lua_replace(L_, t);
    lua_settop(L_, t);
    HostValue v = table(t);
    lua_rawgeti(L_, spill_, slot - 1);
    lua_replace(L_, t);
    if (keyed) lua_rawgeti(L_, spill_, slot);
    return v;
  }

  lua_State* L_;
  int spill_ = 0;
  int depth_ = 0;
  std::size_t count_ = 0;
  std::vector<const void*> path_;
  std::unordered_set<const void*> deepPath_;
};

// Builds Lua tables from host values with the same flat stack as LuaToHost.
class HostToLua {
 public:
  explicit HostToLua(lua_State* L) : L_(L) {}

  void push(const HostValue& v) {
    if (!v.isList() && !v.isMap()) {
      scalar(v);
      return;
    }
    luaL_checkstack(L_, 6, "converting a value");
    lua_pushnil(L_);
    spill_ = lua_gettop(L_);
    newTable(v);
    fill(spill_ + 1, v);
    lua_replace(L_, spill_);
  }

 private:
  void scalar(const HostValue& v) {
    switch (v.kind()) {
      case HostValue::Kind::Boolean:
        lua_pushboolean(L_, v.asBool());
        break;
      case HostValue::Kind::Number:
        lua_pushnumber(L_, v.asNumber());
        break;
      case HostValue::Kind::String:
        lua_pushlstring(L_, v.asString().data(), v.asString().size());
        break;
      case HostValue::Kind::Integer: {
        std::string text = std::to_string(v.asInteger());
        lua_pushlstring(L_, text.data(), text.size());
        break;
      }
      case HostValue::Kind::GeneralMap: {
        std::string text = values::defaultText(v);
        lua_pushlstring(L_, text.data(), text.size());
        break;
      }
      default:
        lua_pushnil(L_);
        break;
    }
  }

  void newTable(const HostValue& v) {
    if (v.isList()) lua_createtable(L_, static_cast<int>(v.asList().size()), 0);
    else lua_createtable(L_, 0, static_cast<int>(v.asMap().size()));
  }

  static bool isContainer(const HostValue& v) { return v.isList() || v.isMap(); }

  // Fills the table at `t`, the top of the stack.
  void fill(int t, const HostValue& v) {
    if (v.isList()) {
      int n = 0;
      for (const HostValue& e : v.asList()) {
        if (e.isNull()) continue;
        ++n;
        if (isContainer(e)) {
          newTable(e);
          lua_pushvalue(L_, -1);
          lua_rawseti(L_, t, n);
          descend(t, e);
        } else {
          scalar(e);
          lua_rawseti(L_, t, n);
        }
      }
      return;
    }
    for (const auto& [key, e] : v.asMap()) {
      if (e.isNull()) continue;
      lua_pushlstring(L_, key.data(), key.size());
      if (isContainer(e)) {
        newTable(e);
        lua_pushvalue(L_, -1);
        lua_insert(L_, t + 1);  // [t, child, key, child]
        lua_rawset(L_, t);
        descend(t, e);
      } else {
        scalar(e);
        lua_rawset(L_, t);
      }
    }
  }

  // The new child table is on top, already stored in the table at `t`.
  void descend(int t, const HostValue& e) {
    if (lua_isnil(L_, spill_)) {
      lua_newtable(L_);
      lua_replace(L_, spill_);
    }
    ++depth_;
    lua_pushvalue(L_, t);
    lua_rawseti(L_, spill_, depth_);
    lua_replace(L_, t);
    fill(t, e);
    lua_rawgeti(L_, spill_, depth_);
    lua_replace(L_, t);
    --depth_;
  }

  lua_State* L_;
  int spill_ = 0;
  int depth_ = 0;
};

}  // namespace

HostValue convertLuaValue(lua_State* L, int idx) { return LuaToHost(L).convert(idx); }

HostValue convertLuaTableToHost(lua_State* L, int idx) { return LuaToHost(L).convert(idx); }

void convertHostToLua(lua_State* L, const HostValue& value) { HostToLua(L).push(value); }

util::Result<std::string> marshalLuaValue(lua_State* L, int idx) {
  return values::writeJson(convertLuaValue(L, idx));
}

util::Status unmarshalJSONToLua(lua_State* L, std::string_view json) {
  auto parsed = values::parseJson(json);
  if (!parsed) return parsed.error();
  convertHostToLua(L, *parsed);
  return {};
}

}  // namespace kiln::lua
