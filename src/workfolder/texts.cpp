#include "workfolder/transfer.h"

namespace kivo_desktop::workfolder {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace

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
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return utf8_lossy(bytes);
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    int need = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      out += replacement;
      ++i;
      continue;
    }
    // The longest valid start of a sequence counts as one replacement; the byte that broke
    // it is read again.
    std::size_t j = i + 1;
    bool whole = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= s.size()) {
        whole = false;
        break;
      }
      auto c = static_cast<unsigned char>(s[j]);
      if (c < lower || c > upper) {
        whole = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
    }
    if (whole) out.append(s.substr(i, j - i));
    else out += replacement;
    i = j;
  }
  return out;
}

}  // namespace kivo_desktop::workfolder
