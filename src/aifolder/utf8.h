#pragma once
// The few UTF-8 rules the AI folder and the loopback client need.
#include <string>
#include <string_view>

namespace kivo_desktop::ai {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Decodes UTF-8, each ill-formed part becoming one U+FFFD (maximal-subpart rule).
std::u32string decode_utf8_lossy(std::string_view bytes);
// Without Unicode white space at either end.
std::u32string_view trim_unicode_space(std::u32string_view text);

}  // namespace kivo_desktop::ai
