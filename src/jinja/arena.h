#pragma once

// Bump allocation for a template's syntax tree: nodes live as long as the compiled template
// and are freed together, so compiling costs a few large allocations instead of one per node.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace kiln::jinja {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (auto it = dtors_.rbegin(); it != dtors_.rend(); ++it) it->fn(it->p);
  }

  template <class T, class... A>
  T* make(A&&... args) {
    void* mem = allocate(sizeof(T), alignof(T));
    T* p = new (mem) T(std::forward<A>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      dtors_.push_back({p, [](void* q) { static_cast<T*>(q)->~T(); }});
    }
    return p;
  }

  // Moves the items into the arena; the span stays valid as long as the arena.
  template <class T>
  std::span<T> copy(std::vector<T>& items) {
    if (items.empty()) return {};
    void* mem = allocate(sizeof(T) * items.size(), alignof(T));
    T* p = static_cast<T*>(mem);
    for (std::size_t i = 0; i < items.size(); ++i) new (p + i) T(std::move(items[i]));
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (std::size_t i = 0; i < items.size(); ++i) dtors_.push_back({p + i, [](void* q) { static_cast<T*>(q)->~T(); }});
    }
    return {p, items.size()};
  }

 private:
  struct Dtor {
    void* p;
    void (*fn)(void*);
  };

  void* allocate(std::size_t size, std::size_t align) {
    std::size_t offset = (used_ + align - 1) & ~(align - 1);
    if (chunks_.empty() || offset + size > chunkSize_) {
      chunkSize_ = std::max<std::size_t>(size + align, chunks_.empty() ? 4096 : std::min<std::size_t>(chunkSize_ * 2, 65536));
      chunks_.push_back(std::make_unique<std::byte[]>(chunkSize_));
      offset = 0;
    }
    used_ = offset + size;
    return chunks_.back().get() + offset;
  }

  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::size_t chunkSize_ = 0;
  std::size_t used_ = 0;
  std::vector<Dtor> dtors_;
};

}  // namespace kiln::jinja
