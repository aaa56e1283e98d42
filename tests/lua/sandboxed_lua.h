#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lua/state.h"
#include "util/error.h"

namespace kiln::testing {

// A fresh state with the script environment over `projectDir`, for running snippets.
class SandboxedLua {
 public:
  explicit SandboxedLua(std::string projectDir = "/nonexistent-project",
                        std::size_t memoryLimit = lua::LuaAllocator::kDefaultLimit);

  lua_State* L() const { return state_->get(); }

  // Runs `code` as a chunk named "=snippet"; its results stay on the stack (the count is
  // returned), or the error message.
  util::Result<int> run(std::string_view code);

  // The results of `code` as plain texts joined with "|", or "error: " and the message.
  std::string eval(std::string_view code);

 private:
  std::string projectDir_;
  std::unique_ptr<lua::LuaState> state_;
};

}  // namespace kiln::testing
