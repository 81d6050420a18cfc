#pragma once
#include <cstddef>
#include <functional>

namespace kivo_desktop::sys {

// Runs fn on a new thread with the given stack size and waits for it; false when no
// such thread could be started.
bool run_on_thread(std::size_t stack_size, const std::function<void()>& fn);

// Runs fn(0) .. fn(count - 1) at the same time, fn(0) on the calling thread, and waits
// for all. An exception thrown by any of them is thrown again here once all have ended.
void run_in_parallel(std::size_t count, const std::function<void(std::size_t)>& fn);

// The number of threads the processors can run at once (at least 1).
std::size_t processor_count();

}  // namespace kivo_desktop::sys
