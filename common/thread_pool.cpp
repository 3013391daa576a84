#include "common/thread_pool.h"

namespace vl {

ThreadPool::ThreadPool(size_t threads) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { worker(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard l(m_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::spawn(std::function<void()> task) {
  // Notified under the lock: once the task has run, its owner may end the pool while this
  // call (often on another thread) is still returning.
  std::lock_guard l(m_);
  queue_.push_back(std::move(task));
  cv_.notify_one();
}

void ThreadPool::worker() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock l(m_);
      cv_.wait(l, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // No exception may escape a worker thread.
    try {
      task();
    } catch (...) {
    }
  }
}

} // namespace vl
