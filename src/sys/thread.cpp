/*
 * Runs work on extra threads. One form runs a single call on a thread with a chosen stack size and
 * waits for it. The other spreads count calls over count threads and carries the first exception
 * back to the caller.
 */
#include "sys/thread.h"

#include <pthread.h>

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kivo_desktop::sys {
namespace {

// Being noexcept, an exception from fn ends the program.
void* trampoline(void* arg) noexcept {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

bool run_on_thread(std::size_t stack_size, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  bool ok =
      pthread_attr_setstacksize(&attr, stack_size) == 0 &&
      pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn)) == 0;
  pthread_attr_destroy(&attr);
  // Joining before returning keeps fn, which the thread reads by pointer, alive for the whole run.
  if (ok) pthread_join(thread, nullptr);
  return ok;
}

void run_in_parallel(std::size_t count, const std::function<void(std::size_t)>& fn) {
  std::mutex lock;
  std::exception_ptr first_error;
  // Keeps only the first exception, under the lock, since several threads may throw at once.
  auto guarded = [&](std::size_t k) noexcept {
    try {
      fn(k);
    } catch (...) {
      std::lock_guard hold(lock);
      if (!first_error) first_error = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t k = 1; k < count; ++k) {
    try {
      threads.emplace_back(guarded, k);
    } catch (...) {
      // No further thread: the calling thread does the rest itself.
      for (std::size_t rest = k; rest < count; ++rest) guarded(rest);
      break;
    }
  }
  // With count 0 nothing runs; with count 1 no thread is made.
  if (count > 0) guarded(0);
  for (auto& t : threads) t.join();
  if (first_error) std::rethrow_exception(first_error);
}

std::size_t processor_count() {
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency gives 0 when the count is unknown, which becomes 1.
  return n == 0 ? 1 : n;
}

}  // namespace kivo_desktop::sys
