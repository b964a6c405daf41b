/*
 * Checks that one thread's pushes stay invisible to another, and that clearing leaves an empty
 * inline list.
 */
#include "klib/utils/array_utils/thread_scratch.h"

#include <gtest/gtest.h>

#include <thread>

namespace klib {
namespace {

TEST(ThreadScratch, OneListPerThreadAndClearFreesTheHeap) {
  clear_thread_scratch();
  thread_scratch().push(1);
  // One item fits inline; the second forces the list onto the heap.
  thread_scratch().push(2);
  EXPECT_TRUE(thread_scratch().on_heap());
  std::thread([] {
    EXPECT_TRUE(thread_scratch().empty());
    thread_scratch().push(7);
  }).join();
  EXPECT_EQ(thread_scratch().len(), 2u);
  clear_thread_scratch();
  EXPECT_TRUE(thread_scratch().empty());
  EXPECT_FALSE(thread_scratch().on_heap());
}

}  // namespace
}  // namespace klib
