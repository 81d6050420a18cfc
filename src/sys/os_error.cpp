#include "sys/os_error.h"

#include <cstring>

#include "base/text.h"

namespace kivo_desktop::sys {

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r: the text may or may not land in the buffer.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return fmt("{} (os error {})", text, code);
}

std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

}  // namespace kivo_desktop::sys
