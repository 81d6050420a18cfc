#include "ifcsplit/piece_name.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "sys/encoding.h"
#include "sys/unicode.h"

namespace kivo_desktop::ifcsplit {

namespace {

// A high surrogate followed by a low one makes one code point, e.g. D83D DE00 gives 0x10000 +
// (0x3D << 10) + 0x200 = 0x1F600; a surrogate without its partner becomes the replacement
// character.
void append_utf16(std::string& out, const std::vector<char16_t>& units) {
  for (std::size_t k = 0; k < units.size(); ++k) {
    char32_t u = units[k];
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
        units[k + 1] <= 0xDFFF) {
      sys::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[k + 1] - 0xDC00));
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      sys::append_utf8(out, sys::replacement_character);
    } else {
      sys::append_utf8(out, u);
    }
  }
}

}  // namespace

std::string read_piece_name(const sys::File& source, const StepInstance& root) {
  std::size_t n = std::min<std::size_t>(root.length, max_name_read_bytes);
  std::string bytes(n, '\0');
  // A failed read gives the empty name rather than an error.
  if (!source.read_exact_at(root.offset, {reinterpret_cast<std::uint8_t*>(bytes.data()), n}))
    return {};
  return piece_name_from_text(bytes);
}

std::string piece_name_from_text(std::string_view bytes) {
  std::string text = sys::utf8_lossy(bytes);
  std::size_t open = text.find('(');
  if (open == std::string::npos) return {};
  std::string collected;
  int depth = 0;
  bool in_string = false;
  int attribute = 0;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    // Only ASCII bytes steer the scan; the bytes of other characters are collected as they are.
    char c = text[i];
    bool collect = attribute == 2;
    // A doubled quote inside a string flips the state twice, so the scan stays inside the string.
    if (c == '\'') {
      in_string = !in_string;
    } else if (in_string) {
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // The closing parenthesis of the attribute list ends the scan, so an instance with fewer
      // attributes yields whatever was collected, often nothing.
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) {
      // The comma after the third attribute ends it; the comma before it is not collected.
      if (attribute == 2) break;
      ++attribute;
      collect = false;
    }
    if (collect) collected.push_back(c);
  }
  std::string_view value = sys::trim_white_space(std::string_view(collected));
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
    return decode_step_string(unquote_step_string(value));
  return {};
}

std::string_view unquote_step_string(std::string_view quoted) {
  return quoted.substr(1, quoted.size() - 2);
}

std::string decode_step_string(std::string_view s) {
  std::string unquoted;
  unquoted.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    unquoted.push_back(s[i]);
    // Each doubled quote keeps one quote.
    if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') ++i;
  }
  std::string_view rest = unquoted;
  std::string out;
  out.reserve(rest.size());
  for (;;) {
    std::size_t start = rest.find("\\X2\\");
    if (start == std::string_view::npos) {
      out.append(rest);
      break;
    }
    out.append(rest.substr(0, start));
    rest.remove_prefix(start + 4);
    std::size_t stop = rest.find("\\X0\\");
    std::string_view hex = rest.substr(0, stop);
    std::vector<char16_t> units;
    // Whole groups of four hex digits only; a group with a non-hex digit is skipped and a short
    // tail is dropped.
    for (std::size_t g = 0; g + 4 <= hex.size(); g += 4) {
      int value = 0;
      bool ok = true;
      for (std::size_t k = 0; k < 4 && ok; ++k) {
        int h = sys::hex_digit_value(hex[g + k]);
        ok = h >= 0;
        value = value * 16 + h;
      }
      if (ok) units.push_back(static_cast<char16_t>(value));
    }
    append_utf16(out, units);
    // Without a closing \X0\, all the rest was taken as hex.
    if (stop == std::string_view::npos) break;
    rest.remove_prefix(stop + 4);
  }
  return out;
}

std::string clean_name_part(std::string_view name) {
  std::u32string mapped;
  for (std::string_view rest = name; !rest.empty();) {
    auto [c, used, ok] = sys::next_utf8(rest);
    // E.g. "Level 1 / East" maps to "Level-1---East".
    mapped.push_back(c == U'_' || sys::is_alphanumeric(c) ? c : U'-');
    rest.remove_prefix(used);
  }
  std::size_t first = mapped.find_first_not_of(U'-');
  // An empty name, or one of nothing but hyphens, becomes "part".
  if (first == std::u32string::npos) return "part";
  std::size_t last = mapped.find_last_not_of(U'-');
  // Leading and trailing hyphens go, then at most max_name_part_chars code points stay.
  std::u32string kept = mapped.substr(first, std::min(last + 1 - first, max_name_part_chars));
  std::string out;
  for (char32_t c : kept) sys::append_utf8(out, c);
  return out;
}

std::string piece_file_name(std::size_t piece_number, std::string_view name) {
  std::string out;
  // Piece 0 gives "01-", piece 9 gives "10-".
  if (piece_number + 1 < 10) out.push_back('0');  // at least two digits
  out.append(std::to_string(piece_number + 1));
  out.push_back('-');
  out.append(clean_name_part(name));
  out.append(".ifc");
  return out;
}

}  // namespace kivo_desktop::ifcsplit
