#pragma once

// Counts the heap allocations (operator new) the calling thread makes while a counter lives: a test
// that real-time code allocates nothing once it runs.
//
//   kmedia::testing::AllocationCounter counter;
//   mix(...);
//   EXPECT_EQ(counter.count(), 0u);
//
// Linking this replaces the global operator new and delete of the test program (with malloc and free).

#include <cstddef>

namespace kmedia::testing {

class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  // Allocations made by this thread since the counter was created.
  std::size_t count() const;

 private:
  std::size_t start_;
};

}  // namespace kmedia::testing
