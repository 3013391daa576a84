#include "common/thread_pool.h"

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace vl {
namespace {

// A reply handler on another thread (the HTTP client's) hands work to the pool; the owner
// ends the pool as soon as that work has run. Under ThreadSanitizer the pool must not be
// touched by the handing-over thread after that point.
TEST(ThreadPool, EndsSafelyOnceTasksHandedFromAnotherThreadHaveRun) {
  for (int i = 0; i < 20; ++i) {
    std::promise<void> ran;
    auto pool = std::make_unique<ThreadPool>(2);
    std::thread io([p = pool.get(), &ran] { p->spawn([&ran] { ran.set_value(); }); });
    ran.get_future().wait();
    pool.reset();
    io.join();
  }
}

TEST(ThreadPool, RunsEveryTaskBeforeEnding) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool(3);
    for (int i = 0; i < 100; ++i) pool.spawn([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 100);
}

} // namespace
} // namespace vl
