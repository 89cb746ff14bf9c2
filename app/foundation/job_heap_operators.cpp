// The program's global operator new and delete: small requests on a thread
// with an open job go to its job heap, everything else to malloc; delete
// tells the two apart by address.
// Only a program replaces them: the foundation library compiles this file
// empty, and the object library of the programs that want the heap compiles
// it with QUORVEX_JOB_HEAP_OPERATORS.
#ifdef QUORVEX_JOB_HEAP_OPERATORS
#include <cstdlib>
#include <new>

#include "foundation/job_heap.h"

namespace {

void* allocateOrNull(std::size_t bytes) noexcept {
  if (void* p = quorvex::job_heap::allocate(bytes)) return p;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

// The standard's loop: try, and while it fails let the new handler free
// memory, until there is none.
template <typename Attempt>
void* retrying(Attempt attempt) {
  for (;;) {
    if (void* p = attempt()) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* allocateOrThrow(std::size_t bytes) {
  return retrying([bytes] { return allocateOrNull(bytes); });
}

void release(void* p) noexcept {
  if (!p) return;
  if (quorvex::job_heap::owns(p))
    quorvex::job_heap::release(p);
  else
    std::free(p);
}

}  // namespace

void* operator new(std::size_t bytes) {
  return allocateOrThrow(bytes);
}
void* operator new[](std::size_t bytes) {
  return allocateOrThrow(bytes);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return allocateOrThrow(bytes);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return operator new(bytes, std::nothrow);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}

// Over-aligned requests always go to malloc's aligned form; their delete
// still takes the range test, so a mismatched pair cannot corrupt either.
void* operator new(std::size_t bytes, std::align_val_t align) {
  const auto alignment = static_cast<std::size_t>(align);
  return retrying([bytes, alignment]() -> void* {
    void* p = nullptr;
    return ::posix_memalign(&p, alignment < sizeof(void*) ? sizeof(void*) : alignment,
                            bytes == 0 ? 1 : bytes) == 0
               ? p
               : nullptr;
  });
}
void* operator new[](std::size_t bytes, std::align_val_t align) {
  return operator new(bytes, align);
}
void* operator new(std::size_t bytes, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return operator new(bytes, align);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t bytes, std::align_val_t align, const std::nothrow_t&) noexcept {
  return operator new(bytes, align, std::nothrow);
}
void operator delete(void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release(p);
}

#endif  // QUORVEX_JOB_HEAP_OPERATORS
