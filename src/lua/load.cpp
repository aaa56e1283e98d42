/*
 * Compiles Lua source from text or a file onto the stack, refusing precompiled chunks before the
 * compiler sees them. loadLuaFile reads the file, drops a leading "#" line and hands the rest to
 * loadLuaText. On failure, loadLuaText pops the compiler's message, so nothing stays pushed.
 */
#include "lua/load.h"

#include "lua/file_io.h"

namespace kiln::lua {

util::Status loadLuaText(lua_State* L, std::string_view text, const std::string& chunkName) {
  if (isBinaryChunk(text)) return util::makeError(kBinaryChunkRefused);
  if (luaL_loadbuffer(L, text.data(), text.size(), chunkName.c_str()) != 0) {
    std::size_t n = 0;
    const char* message = lua_tolstring(L, -1, &n);
    util::Error error = util::makeError(message != nullptr ? std::string(message, n) : "error loading chunk");
    lua_pop(L, 1);
    return error;
  }
  return {};
}

util::Status loadLuaFile(lua_State* L, const std::string& path) {
  auto content = readWholeFile(path);
  if (!content) return content.error();
  std::string_view text = *content;
  if (!text.empty() && text.front() == '#') {
    // Keep the line feed so that line numbers stay right.
    std::size_t eol = text.find('\n');
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol);
  }
  return loadLuaText(L, text, "@" + path);
}

}  // namespace kiln::lua
