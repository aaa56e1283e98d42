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

  // `firstChunk` (16-byte aligned, `firstSize` bytes, owned by the caller) is carved before any
  // chunk is taken from malloc.
  explicit LuaAllocator(std::size_t limit = kDefaultLimit, void* firstChunk = nullptr, std::size_t firstSize = 0)
      : limit_(limit),
        bump_(static_cast<char*>(firstChunk)),
        bumpEnd_(static_cast<char*>(firstChunk) + firstSize) {}
  ~LuaAllocator();
  LuaAllocator(const LuaAllocator&) = delete;
  LuaAllocator& operator=(const LuaAllocator&) = delete;

  // The lua_Alloc entry point; `ud` is the allocator.
  static void* allocate(void* ud, void* ptr, std::size_t osize, std::size_t nsize);

  // From here on small blocks that are freed are left where they lie: the state is being
  // closed and every chunk goes at once when the allocator does.
  void beginTeardown() { tearingDown_ = true; }

  std::size_t inUse() const { return inUse_; }

 private:
  static constexpr std::size_t kGrain = 16;
  // Table parts, the value stack and the string table of a short run mostly fit below this, so
  // they stay out of malloc too.
  static constexpr std::size_t kSmallMax = 2048;
  static constexpr std::size_t kClasses = kSmallMax / kGrain;
  static constexpr std::size_t kFirstMallocChunk = 64 * 1024;
  static constexpr std::size_t kMaxChunk = std::size_t{1} << 20;

  struct FreeBlock {
    FreeBlock* next;
  };
  // Heads every chunk taken from malloc; 16 bytes, so the blocks behind it stay aligned.
  struct alignas(16) ChunkHeader {
    ChunkHeader* next;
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
  std::size_t nextChunk_ = kFirstMallocChunk;
  ChunkHeader* chunks_ = nullptr;
  bool tearingDown_ = false;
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
  // A fresh state with the sandbox and a small script fits in this, so most runs never ask
  // malloc for a chunk.
  static constexpr std::size_t kInlineArena = 96 * 1024;

  explicit LuaState(std::size_t memoryLimit) : allocator_(memoryLimit, arena_, sizeof arena_) {}

  alignas(16) char arena_[kInlineArena];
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
