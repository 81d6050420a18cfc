#include "framework/worker_pool.h"

#include <thread>

namespace kivo_desktop::framework {

void WorkerPool::spawn(std::move_only_function<void()> task) {
  std::lock_guard lock(m_);
  queue_.push_back(std::move(task));
  if (idle_ >= queue_.size()) {
    cv_.notify_one();
    return;
  }
  std::thread([this] { worker(); }).detach();
}

std::size_t WorkerPool::busy() const {
  std::lock_guard lock(m_);
  return queue_.size() + running_;
}

void WorkerPool::worker() {
  std::unique_lock lock(m_);
  while (true) {
    ++idle_;
    cv_.wait(lock, [&] { return !queue_.empty(); });
    --idle_;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    --running_;
  }
}

}  // namespace kivo_desktop::framework
