#include "framework/worker_pool.h"

#include <thread>

namespace kivo_desktop::framework {

WorkerPool::WorkerPool() : shared_(std::make_shared<Shared>()) {}

WorkerPool::~WorkerPool() {
  std::lock_guard lock(shared_->m);
  shared_->stopping = true;
  shared_->queue.clear();
  shared_->cv.notify_all();
}

void WorkerPool::spawn(std::move_only_function<void()> task) {
  std::lock_guard lock(shared_->m);
  shared_->queue.push_back(std::move(task));
  if (shared_->idle >= shared_->queue.size()) {
    shared_->cv.notify_one();
    return;
  }
  std::thread(worker, shared_).detach();
}

std::size_t WorkerPool::busy() const {
  std::lock_guard lock(shared_->m);
  return shared_->queue.size() + shared_->running;
}

void WorkerPool::worker(std::shared_ptr<Shared> s) {
  std::unique_lock lock(s->m);
  while (true) {
    ++s->idle;
    s->cv.wait(lock, [&] { return s->stopping || !s->queue.empty(); });
    --s->idle;
    if (s->stopping) return;
    auto task = std::move(s->queue.front());
    s->queue.pop_front();
    ++s->running;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    --s->running;
  }
}

}  // namespace kivo_desktop::framework
