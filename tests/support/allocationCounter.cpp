// The replaced global allocation functions.  Every form of operator new ends in countedAlloc,
// every form of operator delete in free, so that the pairs stay matched whatever form the
// compiler picks.
#include "tests/support/allocationCounter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

bool counting = true;
long allocations = 0;

// Out of line, so that the optimiser cannot pair a visible malloc with its free and drop both.
__attribute__((noinline)) void* countedAlloc(std::size_t size, std::size_t alignment) {
  if (counting) ++allocations;
  if (size == 0) size = 1;
  void* p = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else if (posix_memalign(&p, alignment, size) != 0) {
    p = nullptr;
  }
  return p;
}

void* allocOrThrow(std::size_t size, std::size_t alignment) {
  if (void* p = countedAlloc(size, alignment)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace allocationCounter {

void setCounting(bool on) { counting = on; }
long count() { return allocations; }

}  // namespace allocationCounter

void* operator new(std::size_t size) { return allocOrThrow(size, 0); }
void* operator new[](std::size_t size) { return allocOrThrow(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return countedAlloc(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return countedAlloc(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a) {
  return allocOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return allocOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return countedAlloc(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return countedAlloc(size, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
