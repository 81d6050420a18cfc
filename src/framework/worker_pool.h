#pragma once
// The blocking pool of the async runtime: tasks may block for minutes, so the pool grows
// a thread whenever no worker is idle and keeps idle workers for the next task.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kivo_desktop::framework {

class WorkerPool {
 public:
  WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Idle workers end; a task still running finishes on its own (the process may end first).
  ~WorkerPool();

  void spawn(std::move_only_function<void()> task);
  // Number of tasks queued or running.
  std::size_t busy() const;

 private:
  // Shared with the workers, which may outlive the pool.
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::move_only_function<void()>> queue;
    std::size_t idle = 0;
    std::size_t running = 0;
    bool stopping = false;
  };
  static void worker(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace kivo_desktop::framework
