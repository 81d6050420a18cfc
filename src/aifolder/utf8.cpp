/*
 * Checks and decodes UTF-8 under the standard's well-formedness rules. next reads one code point,
 * or one ill-formed part, from the front of the bytes. is_valid_utf8 stops at the first failure,
 * while decode_utf8_lossy turns each failure into U+FFFD and goes on.
 */
#include "aifolder/utf8.h"

#include <cstdint>

#include "sys/unicode.h"

namespace kivo_desktop::ai {
namespace {

constexpr char32_t replacement = 0xFFFD;

struct Step {
  char32_t code;
  std::size_t used;  // bytes consumed; a failed sequence consumes its maximal subpart
  bool ok;
};

// One code point from the front of bytes (not empty).
Step next(std::string_view bytes) {
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::uint8_t lead = b(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t len;
  char32_t code;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    code = lead & 0x0F;
    // E0 needs at least A0 to exclude overlong three-byte forms, and ED allows at most 9F to
    // exclude surrogates.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    code = lead & 0x07;
    // F0 needs at least 90 to exclude overlong four-byte forms, and F4 allows at most 8F to stop
    // at U+10FFFF.
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // 80–BF, C0, C1 and F5–FF never start a sequence and fail alone, one byte each.
    return {replacement, 1, false};
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= bytes.size()) return {replacement, i, false};
    std::uint8_t c = b(i);
    bool fits = i == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    // A failure consumes only the bytes already accepted, so the offending byte starts the next
    // step. Example: E2 82 41 gives U+FFFD for E2 82, then 'A'.
    if (!fits) return {replacement, i, false};
    code = (code << 6) | (c & 0x3F);
  }
  return {code, len, true};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    Step s = next(bytes);
    if (!s.ok) return false;
    bytes.remove_prefix(s.used);
  }
  return true;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  // Every code point takes at least one byte, so the byte count bounds the output length.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    Step s = next(bytes);
    out.push_back(s.code);
    bytes.remove_prefix(s.used);
  }
  return out;
}

std::u32string_view trim_unicode_space(std::u32string_view text) {
  while (!text.empty() && sys::is_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && sys::is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace kivo_desktop::ai
