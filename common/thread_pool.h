#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/ports.h"

namespace vl {

// Fixed pool of worker threads; tasks run in submission order per free worker.
class ThreadPool final : public TaskRunner {
public:
  explicit ThreadPool(size_t threads);
  ~ThreadPool() override;
  void spawn(std::function<void()> task) override;

private:
  void worker();
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

} // namespace vl
