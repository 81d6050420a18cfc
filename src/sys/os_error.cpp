#include "sys/os_error.h"

#include <cstring>

#include "framework/text.h"

namespace kivo_desktop::sys {

std::string os_error_text(int error_number) {
  char buf[256];
  // The GNU strerror_r returns the text, in buf or in static storage.
  const char* text = ::strerror_r(error_number, buf, sizeof buf);
  return fmt("{} (os error {})", text, error_number);
}

}  // namespace kivo_desktop::sys
