/*
 * Replaces the global unaligned operator new and delete with malloc and free, refusing any request
 * above a per-thread limit; AllocationLimit sets that limit for its life and counts refusals by
 * comparing the thread's running total with its value at the start.
 */
#include "testing/harness/allocation_limit.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace {

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
// Per thread, so a limit set on the test's thread leaves allocations made on other threads
// untouched.
thread_local std::size_t limit = kNoLimit;
thread_local int refused_count = 0;

void* Allocate(std::size_t size) {
  if (size > limit) {
    ++refused_count;
    throw std::bad_alloc();
  }
  // A zero-byte request still gets a distinct non-null block, as operator new must return one.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Every unaligned form, so no block is freed by another allocator than the one that made it
// (the aligned forms keep the runtime's own pair).
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace testing_support {

// Saving the previous limit lets limits nest; the destructor puts it back.
AllocationLimit::AllocationLimit(std::size_t bytes)
    : previous_(limit), refused_at_start_(refused_count) {
  limit = bytes;
}

AllocationLimit::~AllocationLimit() { limit = previous_; }

int AllocationLimit::refused() const { return refused_count - refused_at_start_; }

}  // namespace testing_support
