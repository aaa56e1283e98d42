#pragma once

#include <string>
#include <string_view>

#include <lua.hpp>

#include "util/error.h"

namespace kiln::lua {

// Scripts may only load source text: every loader refuses a chunk that begins with the
// precompiled-chunk signature byte (27) with this message.
inline constexpr char kBinaryChunkRefused[] = "attempt to load a binary chunk";

inline bool isBinaryChunk(std::string_view text) { return !text.empty() && text.front() == '\x1b'; }

// Compiles source text and pushes the function; on failure pushes nothing.
util::Status loadLuaText(lua_State* L, std::string_view text, const std::string& chunkName);

// Reads and compiles a source file (chunk name "@path", so positions name the path); a first
// line beginning with "#" is skipped. Pushes the function; on failure pushes nothing and the
// error is the system's ("open /p/x.lua: no such file or directory") or the compiler's.
util::Status loadLuaFile(lua_State* L, const std::string& path);

}  // namespace kiln::lua
