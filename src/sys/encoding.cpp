/*
 * Decodes and encodes UTF-8 for the sys layer. next_utf8 reads one code point from the front of
 * the bytes, and validation, lossy copying, decoding to UTF-32 and trimming all walk the input
 * with it. It accepts only well-formed sequences, with second-byte ranges that rule out overlong
 * forms, surrogates and values past U+10FFFF. On a bad sequence it reports the replacement
 * character and a byte count of at least one, so every loop advances. append_utf8 is the encoder
 * that emits that replacement. Both trim overloads return sub-views that stay valid only while the
 * input's storage lives.
 */
#include "sys/encoding.h"

#include <cstdint>

#include "sys/unicode.h"

namespace kivo_desktop::sys {

Utf8Step next_utf8(std::string_view bytes) {
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::uint8_t lead = b(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t len;
  char32_t code;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    // Each lead keeps its payload bits, and every later byte adds six. "\xC3\xA9" gives 0x03, then
    // (3<<6)|0x29 = 0xE9, which is U+00E9.
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    code = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {replacement_character, 1, false};
  }
  for (std::size_t i = 1; i < len; ++i) {
    // A truncated sequence reports the bytes it has seen, so the next step starts past them.
    if (i >= bytes.size()) return {replacement_character, i, false};
    std::uint8_t c = b(i);
    bool fits = i == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!fits) return {replacement_character, i, false};
    code = (code << 6) | (c & 0x3F);
  }
  return {code, len, true};
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    Utf8Step s = next_utf8(bytes);
    if (!s.ok) return false;
    bytes.remove_prefix(s.used);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    Utf8Step s = next_utf8(bytes);
    if (s.ok)
      out.append(bytes.substr(0, s.used));
    else
      append_utf8(out, replacement_character);
    bytes.remove_prefix(s.used);
  }
  return out;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    Utf8Step s = next_utf8(bytes);
    // Each invalid subpart adds a single U+FFFD, so the output can be shorter than the byte count
    // reserved.
    out.push_back(s.code);
    bytes.remove_prefix(s.used);
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // For example, U+20AC gives 0xE2, then 0x80|0x02 and 0x80|0x2C, that is E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u32string_view trim_white_space(std::u32string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trim_white_space(std::string_view utf8) {
  while (!utf8.empty()) {
    Utf8Step s = next_utf8(utf8);
    if (!is_white_space(s.code)) break;
    utf8.remove_prefix(s.used);
  }
  while (!utf8.empty()) {
    // The start of the last code point; the byte alone when it is no well-formed ending.
    std::size_t start = utf8.size() - 1;
    auto continues = [&](std::size_t i) {
      return (static_cast<std::uint8_t>(utf8[i]) & 0xC0) == 0x80;
    };
    while (start > 0 && utf8.size() - start < 4 && continues(start)) --start;
    Utf8Step s = next_utf8(utf8.substr(start));
    // A malformed tail, such as a stray continuation byte after 'a', decodes to fewer bytes than
    // remain and stops the trimming. A non-space character stops it too.
    if (!s.ok || start + s.used != utf8.size() || !is_white_space(s.code)) break;
    utf8.remove_suffix(s.used);
  }
  return utf8;
}

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace kivo_desktop::sys
