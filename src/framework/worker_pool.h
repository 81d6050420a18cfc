#pragma once
// The blocking pool of the async runtime: tasks may block for minutes, so the pool grows
// a thread whenever no worker is idle and keeps idle workers for the next task.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace kivo_desktop::framework {

class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Workers are detached: the process may end while a task still blocks.
  ~WorkerPool() = default;

  void spawn(std::move_only_function<void()> task);
  // Number of tasks queued or running.
  std::size_t busy() const;

 private:
  void worker();

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> queue_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
};

}  // namespace kivo_desktop::framework
