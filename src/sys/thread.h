#pragma once
#include <cstddef>
#include <functional>

namespace kivo_desktop::sys {

// Runs fn on a new thread with the given stack size and waits for it; false when no
// such thread could be started.
bool run_on_thread(std::size_t stack_size, const std::function<void()>& fn);

}  // namespace kivo_desktop::sys
