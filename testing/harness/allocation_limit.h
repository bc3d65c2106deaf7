#pragma once

// Makes large allocations of the test's own thread fail, as they do on a machine short of
// memory, so a test can show what the code does when `new` throws. Linked only into the tests
// that use it: it replaces the global operator new of the test program.

#include <cstddef>

namespace testing_support {

// While alive, any operator new of more than `bytes` on this thread throws std::bad_alloc.
class AllocationLimit {
 public:
  explicit AllocationLimit(std::size_t bytes);
  ~AllocationLimit();
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;

  // How many allocations were refused while this limit stood.
  int refused() const;

 private:
  std::size_t previous_;
  int refused_at_start_;
};

}  // namespace testing_support
