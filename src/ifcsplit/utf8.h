#pragma once
// UTF-8 decoding that replaces invalid sequences, and trimming by Unicode white space.
#include <cstddef>
#include <string>
#include <string_view>

namespace kivo_desktop::ifcsplit {

inline constexpr char32_t replacement_character = 0xFFFD;

// The code point at s[i], advancing i past it. Each maximal invalid subpart gives one
// U+FFFD, as the Unicode standard recommends.
char32_t next_code_point(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t c);
// Always valid UTF-8.
std::string decode_utf8_lossy(std::string_view bytes);
// Trims White_Space characters; the text must be valid UTF-8.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
inline std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace kivo_desktop::ifcsplit
