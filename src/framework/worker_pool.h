#pragma once
// The blocking pool of the async runtime: tasks may block for minutes, so the pool grows
// a thread whenever no worker is idle and keeps idle workers for the next task.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kivo_desktop::framework {

class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() { stop(); }

  // Runs the task on a worker; once the pool has stopped the task is dropped unrun.
  void spawn(std::move_only_function<void()> task);
  // Drops the queued tasks, waits for the running ones and joins every worker. Tasks that
  // wait for long must watch a stop signal raised before this. Not from a worker.
  void stop();

 private:
  void worker();

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace kivo_desktop::framework
