/*
 * Decodes UTF-8 one code point at a time and encodes code points back. Range checks on the second
 * byte turn away overlong forms, surrogates and values above U+10FFFF. decode_utf8_lossy copies
 * each valid sequence byte for byte and writes the encoding of U+FFFD where next_code_point fails.
 * The trims step over whole code points, and trim_end finds each one's lead byte by walking back
 * over continuation bytes.
 */
#include "ifcsplit/utf8.h"

#include "sys/unicode.h"

namespace kivo_desktop::ifcsplit {

namespace {
bool in(unsigned char b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; }
}  // namespace

// Needs i < s.size(). On failure i has passed the lead byte and any continuation bytes already
// accepted, so the next call starts at the byte that broke the sequence: "\xE2\x82A" gives U+FFFD
// with i left at "A".
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  ++i;
  if (b0 < 0x80) return b0;
  int need = 0;
  unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t cp = 0;
  if (in(b0, 0xC2, 0xDF)) {
    need = 1, cp = b0 & 0x1F;
  } else if (in(b0, 0xE0, 0xEF)) {
    need = 2, cp = b0 & 0x0F;
    // E0 needs A0..BF next, which excludes overlong three-byte forms; ED allows only up to 9F,
    // which excludes the surrogates D800..DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (in(b0, 0xF0, 0xF4)) {
    need = 3, cp = b0 & 0x07;
    // F0 needs 90..BF next, which excludes overlong four-byte forms; F4 allows only up to 8F,
    // which keeps results at or below U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5..FF and stray continuation bytes land here.
    return replacement_character;
  }
  for (int k = 0; k < need; ++k) {
    if (i >= s.size()) return replacement_character;
    auto b = static_cast<unsigned char>(s[i]);
    if (!in(b, lo, hi)) return replacement_character;
    // Only the second byte has a narrowed range; every later byte takes 80..BF.
    lo = 0x80, hi = 0xBF;
    // E2 82 AC: cp starts at 2, becomes (2<<6)|2 = 0x82, then (0x82<<6)|0x2C = 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // 0xE9 gives C3 A9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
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

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII are copied as they are.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    auto start = i;
    char32_t c = next_code_point(bytes, i);
    if (c == replacement_character)
      append_utf8(out, c);
    else
      out.append(bytes.substr(start, i - start));
  }
  return out;
}

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    if (!sys::is_white_space(next_code_point(text, next))) break;
    i = next;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t at = start;
    if (!sys::is_white_space(next_code_point(text, at))) break;
    end = start;
  }
  return text.substr(0, end);
}

}  // namespace kivo_desktop::ifcsplit
