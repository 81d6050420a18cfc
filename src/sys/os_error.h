#pragma once
// The system's text for an error number, as the pages see it: "<message> (os error <n>)".
#include <string>

namespace kivo_desktop::sys {

std::string os_error_text(int error_number);

}  // namespace kivo_desktop::sys
