#pragma once
// The text of an operating-system failure as the pages see it.
#include <string>
#include <system_error>

namespace kivo_desktop::sys {

// "<system message> (os error <code>)" for an errno value.
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& ec);

}  // namespace kivo_desktop::sys
