#pragma once
// Path bytes as text: Linux paths need not be UTF-8.
#include <string>
#include <string_view>

namespace kivo_desktop::pdffile {

// The bytes as UTF-8, each invalid sequence (maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace kivo_desktop::pdffile
