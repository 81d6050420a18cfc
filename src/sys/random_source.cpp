#include "sys/random_source.h"

#include <sys/random.h>

#include <cerrno>

#include "sys/os_error.h"

namespace kivo_desktop::sys {

// Loops because getrandom may fill less than asked. Each call continues where the last one
// stopped, and EINTR retries.
Result<void> random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace kivo_desktop::sys
