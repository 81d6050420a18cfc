/*
 * Turns raw path bytes into UTF-8 text and checks them, both through next_sequence, which measures
 * the sequence at the front. Its second-byte ranges exclude overlong forms, surrogates and values
 * above U+10FFFF. A bad sequence is consumed only up to the first byte that cannot continue it, so
 * the lossy output holds one U+FFFD per maximal invalid subpart.
 */
#include "pdffile/text.h"

#include <cstdint>

namespace kivo_desktop::pdffile {
namespace {

// Length of the well-formed UTF-8 sequence at the start of s, or of its maximal invalid
// subpart (at least 1) with valid = false.
std::size_t next_sequence(std::string_view s, bool& valid) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t b0 = byte(0);
  valid = true;
  // ASCII takes one step and needs no range check.
  if (b0 < 0x80) return 1;
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    valid = false;
    return 1;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= s.size()) {
      valid = false;
      // A sequence cut off at the end counts the bytes seen: a trailing "\xE2\x82" gives 2, so one
      // U+FFFD.
      return i;
    }
    std::uint8_t b = byte(i);
    bool ok = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) {
      valid = false;
      // Returning i leaves the offending byte to start the next step: "\xE2\x41" gives U+FFFD
      // followed by 'A'.
      return i;
    }
  }
  return need;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    bool valid;
    // n is at least 1, so each loop always advances and ends.
    std::size_t n = next_sequence(bytes, valid);
    if (valid) out.append(bytes.substr(0, n));
    else out += "\xEF\xBF\xBD";
    bytes.remove_prefix(n);
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    bool valid;
    std::size_t n = next_sequence(bytes, valid);
    if (!valid) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

}  // namespace kivo_desktop::pdffile
