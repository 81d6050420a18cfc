#pragma once
// Text encodings: UTF-8 decoding that replaces ill-formed parts, UTF-8 encoding, and
// hexadecimal digits.
#include <cstddef>
#include <string>
#include <string_view>

namespace kivo_desktop::sys {

inline constexpr char32_t replacement_character = 0xFFFD;

struct Utf8Step {
  char32_t code;     // U+FFFD for an ill-formed part
  std::size_t used;  // bytes taken: an ill-formed part takes its maximal subpart, at least one
  bool ok;           // false for an ill-formed part
};
// The code point at the front of bytes, which must not be empty. Overlong forms, surrogates
// and values past U+10FFFF are ill-formed; each maximal ill-formed subpart counts as one
// replacement, as the Unicode standard recommends.
Utf8Step next_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);
// Always valid UTF-8: well-formed parts as they are, each ill-formed part one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
std::u32string decode_utf8_lossy(std::string_view bytes);
void append_utf8(std::string& out, char32_t c);
// Without White_Space characters at either end.
std::u32string_view trim_white_space(std::u32string_view text);
std::string_view trim_white_space(std::string_view utf8);

// The value of a hexadecimal digit (either case), or -1 for any other character.
constexpr int hex_digit_value(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
  return -1;
}
constexpr int hex_digit_value(char c) {
  return hex_digit_value(static_cast<char32_t>(static_cast<unsigned char>(c)));
}

// ASCII letters in lower case, every other byte as it is (header names, schemes).
std::string ascii_lower(std::string text);

}  // namespace kivo_desktop::sys
