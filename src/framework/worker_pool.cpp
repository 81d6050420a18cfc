#include "framework/worker_pool.h"

#include <cstdlib>
#include <system_error>

namespace kivo_desktop::framework {

void WorkerPool::spawn(std::move_only_function<void()> task) {
  std::unique_lock lock(m_);
  if (stopping_) {
    lock.unlock();
    return;  // the task goes here, outside the lock: dropping a call answers it
  }
  queue_.push_back(std::move(task));
  if (idle_ >= queue_.size()) {
    cv_.notify_one();
    return;
  }
  try {
    threads_.emplace_back([this] { worker(); });
  } catch (const std::system_error&) {
    std::abort();  // no thread for a task that may block for minutes: nothing sound is left
  }
}

void WorkerPool::stop() {
  std::deque<std::move_only_function<void()>> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_);
    stopping_ = true;
    dropped.swap(queue_);
    threads.swap(threads_);
    cv_.notify_all();
  }
  dropped.clear();
  for (auto& t : threads) t.join();
}

void WorkerPool::worker() {
  std::unique_lock lock(m_);
  while (true) {
    ++idle_;
    cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

}  // namespace kivo_desktop::framework
