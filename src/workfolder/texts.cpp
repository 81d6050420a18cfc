/*
 * Request text helpers: a header admitted only as printable ASCII or tab, a strict decimal parser
 * that refuses overflow, and a form-value decoder.
 */
#include "sys/encoding.h"
#include "workfolder/transfer.h"

namespace kivo_desktop::workfolder {

std::optional<std::string> header_text(const framework::CommandCall& call, std::string_view name) {
  auto value = call.header(name);
  if (!value) return std::nullopt;
  for (unsigned char b : *value)
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  return std::string(*value);
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // The test comes before the multiply. With n = 1844674407370955161 and digit 6, (UINT64_MAX -
    // 6) / 10 is 1844674407370955160, so the number is refused rather than wrapped.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::string decode_form_value(std::string_view text) {
  text = text.substr(0, text.find('&'));
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && sys::hex_digit_value(text[i + 1]) >= 0 &&
               sys::hex_digit_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(sys::hex_digit_value(text[i + 1]) * 16 +
                                        sys::hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Decoded bytes may form invalid UTF-8; lossy conversion makes the result valid text.
  return sys::utf8_lossy(bytes);
}

}  // namespace kivo_desktop::workfolder
