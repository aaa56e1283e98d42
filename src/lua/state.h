#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <lua.hpp>

namespace kiln::lua {

// Every state of a run allocates through one of these: small blocks come from size-class free
// lists carved out of a few large chunks (a run makes and frees many small objects and then
// drops everything at once), larger ones from malloc. Growth past `limit` bytes in use fails,
// which the interpreter reports as "not enough memory".
class LuaAllocator {
 public:
  static constexpr std::size_t kDefaultLimit = std::size_t{512} << 20;

  explicit LuaAllocator(std::size_t limit = kDefaultLimit) : limit_(limit) {}
  ~LuaAllocator();
  LuaAllocator(const LuaAllocator&) = delete;
  LuaAllocator& operator=(const LuaAllocator&) = delete;

  // The lua_Alloc entry point; `ud` is the allocator.
  static void* allocate(void* ud, void* ptr, std::size_t osize, std::size_t nsize);

  std::size_t inUse() const { return inUse_; }

 private:
  static constexpr std::size_t kGrain = 16;
  static constexpr std::size_t kSmallMax = 512;
  static constexpr std::size_t kClasses = kSmallMax / kGrain;

  struct FreeBlock {
    FreeBlock* next;
  };

  static std::size_t classOf(std::size_t size) { return (size + kGrain - 1) / kGrain - 1; }
  void* takeSmall(std::size_t cls);
  void giveSmall(void* p, std::size_t cls);
  void* reallocate(void* ptr, std::size_t osize, std::size_t nsize);

  std::size_t limit_;
  std::size_t inUse_ = 0;
  FreeBlock* free_[kClasses] = {};
  char* bump_ = nullptr;
  char* bumpEnd_ = nullptr;
  std::size_t nextChunk_ = 64 * 1024;
  std::vector<void*> chunks_;
};

// Raised by the panic handler: the interpreter met an error outside any protected call, which
// only a bug in the host code can cause.
class LuaPanic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One interpreter state with the allocator it runs on; lua_close on every way out.
class LuaState {
 public:
  // Nothing is opened; nullptr only when the first allocation fails.
  static std::unique_ptr<LuaState> create(std::size_t memoryLimit = LuaAllocator::kDefaultLimit);
  ~LuaState();
  LuaState(const LuaState&) = delete;
  LuaState& operator=(const LuaState&) = delete;

  lua_State* get() const { return state_; }
  const LuaAllocator& allocator() const { return allocator_; }

 private:
  explicit LuaState(std::size_t memoryLimit) : allocator_(memoryLimit) {}

  LuaAllocator allocator_;
  lua_State* state_ = nullptr;
};

// Turns C++ exceptions of a host function into Lua errors. The interpreter is built as C++, so
// its own errors are exceptions too; they are not std::exception and pass through untouched.
template <lua_CFunction F>
int trampoline(lua_State* L) {
  std::string message;
  try {
    return F(L);
  } catch (const std::exception& e) {
    message = e.what();
  }
  return luaL_error(L, "%s", message.c_str());
}

}  // namespace kiln::lua
