/*
 * Supplies the interpreter's memory through a capped pool allocator and owns the resulting state.
 * Requests up to kSmallMax are rounded up to whole grains and served from per-class free lists or
 * bumped out of malloc'd chunks; larger ones use malloc, realloc and free. inUse_ counts the
 * rounded bytes, and growth past limit_ is refused. Chunks are freed only by ~LuaAllocator, so
 * LuaState::~LuaState marks teardown before lua_close.
 */
#include "lua/state.h"

#include <cstdlib>
#include <cstring>

namespace kiln::lua {

LuaAllocator::~LuaAllocator() {
  while (chunks_ != nullptr) {
    ChunkHeader* next = chunks_->next;
    std::free(chunks_);
    chunks_ = next;
  }
}

void* LuaAllocator::takeSmall(std::size_t cls) {
  if (FreeBlock* b = free_[cls]) {
    free_[cls] = b->next;
    return b;
  }
  const std::size_t size = (cls + 1) * kGrain;
  // Before a new chunk is opened, what is left of the current one is cut into free blocks of whole
  // grains. For example, 3.5 grains left become one 3-grain block, and the half grain is lost.
  if (static_cast<std::size_t>(bumpEnd_ - bump_) < size) {
    // The tail of the old chunk goes to the free lists rather than to waste.
    while (static_cast<std::size_t>(bumpEnd_ - bump_) >= kGrain) {
      std::size_t tail = std::min<std::size_t>(static_cast<std::size_t>(bumpEnd_ - bump_), kSmallMax);
      std::size_t tailClass = tail / kGrain - 1;
      giveSmall(bump_, tailClass);
      bump_ += (tailClass + 1) * kGrain;
    }
    auto* chunk = static_cast<ChunkHeader*>(std::malloc(nextChunk_));
    if (chunk == nullptr) return nullptr;
    chunk->next = chunks_;
    chunks_ = chunk;
    bump_ = reinterpret_cast<char*>(chunk + 1);
    bumpEnd_ = reinterpret_cast<char*>(chunk) + nextChunk_;
    if (nextChunk_ < kMaxChunk) nextChunk_ *= 2;
  }
  void* p = bump_;
  bump_ += size;
  return p;
}

void LuaAllocator::giveSmall(void* p, std::size_t cls) {
  auto* b = static_cast<FreeBlock*>(p);
  b->next = free_[cls];
  free_[cls] = b;
}

void* LuaAllocator::reallocate(void* ptr, std::size_t osize, std::size_t nsize) {
  // osize carries no block size when ptr is null, so it counts as zero.
  if (ptr == nullptr) osize = 0;
  if (nsize == 0) {
    if (ptr == nullptr) return nullptr;
    if (osize <= kSmallMax) {
      // During teardown, small blocks are neither put on free lists nor uncounted; their chunks
      // are freed whole afterwards.
      if (tearingDown_) return nullptr;
      giveSmall(ptr, classOf(osize));
      inUse_ -= (classOf(osize) + 1) * kGrain;
    } else {
      std::free(ptr);
      inUse_ -= osize;
    }
    return nullptr;
  }

  const bool oldSmall = ptr != nullptr && osize <= kSmallMax;
  const bool newSmall = nsize <= kSmallMax;
  const std::size_t oldBytes = ptr == nullptr ? 0 : (oldSmall ? (classOf(osize) + 1) * kGrain : osize);
  const std::size_t newBytes = newSmall ? (classOf(nsize) + 1) * kGrain : nsize;
  // Shrinking must never fail: the interpreter counts on it.
  if (newBytes > oldBytes && inUse_ - oldBytes + newBytes > limit_) return nullptr;

  // In the same class the block already has room, so it is returned and the count is unchanged.
  if (oldSmall && newSmall && classOf(osize) == classOf(nsize)) return ptr;
  void* fresh = nullptr;
  if (newSmall) {
    fresh = takeSmall(classOf(nsize));
  } else if (ptr != nullptr && !oldSmall) {
    fresh = std::realloc(ptr, nsize);
    // The old block is still valid on failure; a shrink returns it as is and leaves the count
    // unchanged.
    if (fresh == nullptr) return newBytes < oldBytes ? ptr : nullptr;
    inUse_ = inUse_ - oldBytes + newBytes;
    return fresh;
  } else {
    fresh = std::malloc(nsize);
  }
  // Out of system memory while shrinking: keep the larger block (it may then sit in a smaller
  // class, or a malloc block in a free list, which wastes it but stays sound).
  if (fresh == nullptr) return newBytes < oldBytes ? ptr : nullptr;
  if (ptr != nullptr) {
    // Copies the smaller of the requested sizes, because the old contents are only osize bytes
    // even when their class is larger.
    std::memcpy(fresh, ptr, std::min(osize, nsize));
    if (oldSmall) giveSmall(ptr, classOf(osize));
    else std::free(ptr);
  }
  inUse_ = inUse_ - oldBytes + newBytes;
  return fresh;
}

void* LuaAllocator::allocate(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
  auto* a = static_cast<LuaAllocator*>(ud);
  // The common cases first: a new small block, and a small block freed.
  if (ptr == nullptr && nsize - 1 < kSmallMax) {
    // Here nsize is 1 to kSmallMax, because the unsigned nsize - 1 wraps a zero size past
    // kSmallMax.
    const std::size_t cls = classOf(nsize);
    const std::size_t bytes = (cls + 1) * kGrain;
    if (a->inUse_ + bytes <= a->limit_) {
      void* p = nullptr;
      if (FreeBlock* b = a->free_[cls]) {
        a->free_[cls] = b->next;
        p = b;
      } else if (static_cast<std::size_t>(a->bumpEnd_ - a->bump_) >= bytes) {
        p = a->bump_;
        a->bump_ += bytes;
      } else {
        p = a->takeSmall(cls);
        if (p == nullptr) return nullptr;
      }
      a->inUse_ += bytes;
      return p;
    }
  } else if (nsize == 0 && ptr != nullptr && osize <= kSmallMax) {
    if (a->tearingDown_) return nullptr;
    const std::size_t cls = classOf(osize);
    a->giveSmall(ptr, cls);
    a->inUse_ -= (cls + 1) * kGrain;
    return nullptr;
  }
  return a->reallocate(ptr, osize, nsize);
}

namespace {

int panic(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  // Lua calls this for an error outside any protected call; throwing unwinds to the host as a
  // LuaPanic.
  throw LuaPanic(std::string("unprotected error in the interpreter: ") + (message ? message : "(no message)"));
}

}  // namespace

std::unique_ptr<LuaState> LuaState::create(std::size_t memoryLimit) {
  // The LuaState is made first, so the allocator passed as lua_newstate's userdata keeps a fixed
  // address for the state's life.
  std::unique_ptr<LuaState> state(new LuaState(memoryLimit));
  state->state_ = lua_newstate(&LuaAllocator::allocate, &state->allocator_);
  if (state->state_ == nullptr) return nullptr;
  lua_atpanic(state->state_, &panic);
  return state;
}

LuaState::~LuaState() {
  if (state_ == nullptr) return;
  allocator_.beginTeardown();
  lua_close(state_);
}

}  // namespace kiln::lua
