#include "ifcsplit/step_scanner.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kivo_desktop::ifcsplit {

namespace {

using Machine = ScanState::Machine;

constexpr std::uint64_t saturated = std::numeric_limits<std::uint32_t>::max();

inline std::uint64_t add_digit(std::uint64_t value, char c) {
  return std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'), saturated);
}
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// White space of the index pass: TAB, LF, FF, CR, SP (not VT).
inline bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Bytes that matter in attribute text outside a string.
constexpr std::array<bool, 256> attribute_specials = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("'()#;")) t[c] = true;
  return t;
}();

// The first byte of attribute text that matters, 16 bytes at a time.
inline const char* next_special(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('\''), open = _mm_set1_epi8('('), close = _mm_set1_epi8(')'),
                hash = _mm_set1_epi8('#'), semicolon = _mm_set1_epi8(';');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, open)),
                             _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, close), _mm_cmpeq_epi8(v, hash)),
                                          _mm_cmpeq_epi8(v, semicolon)));
    if (int bits = _mm_movemask_epi8(m)) return p + __builtin_ctz(static_cast<unsigned>(bits));
    p += 16;
  }
#endif
  while (p < end && !attribute_specials[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// The first "#" or "/" between instances.
inline const char* next_hash_or_slash(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i hash = _mm_set1_epi8('#'), slash = _mm_set1_epi8('/');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (int bits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, hash), _mm_cmpeq_epi8(v, slash))))
      return p + __builtin_ctz(static_cast<unsigned>(bits));
    p += 16;
  }
#endif
  while (p < end && *p != '#' && *p != '/') ++p;
  return p;
}

// Type names differ in their length, first or last bytes; a cheap hash of those.
std::uint32_t hash_bytes(const char* p, std::size_t n) {
  std::uint64_t head = 0, tail = 0;
  std::memcpy(&head, p, std::min<std::size_t>(n, 8));
  if (n > 8) std::memcpy(&tail, p + n - 8, 8);
  std::uint64_t h = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ n;
  return static_cast<std::uint32_t>(h >> 32) ^ static_cast<std::uint32_t>(h);
}

}  // namespace

void RangeIndex::clear() {
  instances.clear();
  refs.clear();
  ids.clear();
  type_names.clear();
  max_id = 0;
  error.clear();
}

void StepScanner::restart(const ScanState& state) {
  out_.clear();
  s_ = state;
  std::fill(slots_.begin(), slots_.end(), -1);
}

void StepScanner::start_instance(std::uint64_t at) {
  s_.start = at;
  s_.first = static_cast<std::int64_t>(out_.refs.size());
  s_.id = 0;
  s_.digit_seen = false;
  s_.type_length = 0;
  s_.depth = 0;
  s_.in_string = false;
  s_.in_reference = false;
  s_.machine = Machine::id;
}

std::uint16_t StepScanner::intern_type() {
  const char* name = s_.type.data();
  std::size_t n = s_.type_length;
  std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash_bytes(name, n) & mask;; slot = (slot + 1) & mask) {
    std::int32_t k = slots_[slot];
    if (k < 0) break;
    const std::string& known = out_.type_names[static_cast<std::size_t>(k)];
    if (known.size() == n && std::memcmp(known.data(), name, n) == 0) return static_cast<std::uint16_t>(k);
  }
  auto k = static_cast<std::int32_t>(out_.type_names.size());
  out_.type_names.emplace_back(name, n);
  // Kept at most half full; the table is rebuilt when it grows.
  if (out_.type_names.size() * 2 > slots_.size()) {
    slots_.assign(slots_.size() * 2, -1);
    mask = slots_.size() - 1;
    for (std::size_t j = 0; j < out_.type_names.size(); ++j) {
      const std::string& t = out_.type_names[j];
      std::size_t slot = hash_bytes(t.data(), t.size()) & mask;
      while (slots_[slot] >= 0) slot = (slot + 1) & mask;
      slots_[slot] = static_cast<std::int32_t>(j);
    }
  } else {
    std::size_t slot = hash_bytes(name, n) & mask;
    while (slots_[slot] >= 0) slot = (slot + 1) & mask;
    slots_[slot] = k;
  }
  // Local numbers beyond 16 bits are refused when the ranges are joined.
  return static_cast<std::uint16_t>(std::min<std::int32_t>(k, 0xFFFF));
}

bool StepScanner::end_instance(std::uint64_t semicolon_at) {
  std::uint64_t length = semicolon_at - s_.start + 1;
  if (length > std::numeric_limits<std::uint32_t>::max()) {
    out_.error = "not an IFC file (instance longer than 4 GiB)";
    return false;
  }
  if (s_.start > max_offset) {
    out_.error = "not an IFC file (larger than 256 TiB)";
    return false;
  }
  std::uint16_t type = intern_type();
  if (out_.type_names.size() > max_types) {
    out_.error = "not an IFC file (too many entity types)";
    return false;
  }
  auto id = static_cast<std::uint32_t>(s_.id);
  out_.ids.push_back(id);
  out_.max_id = std::max(out_.max_id, id);
  // The first reference is range-local and may lie in an earlier range (below 0): kept
  // modulo 2^32 until the ranges are joined.
  out_.instances.push_back(StepInstance{s_.start, type, static_cast<std::uint32_t>(length),
                                        static_cast<std::uint32_t>(s_.first)});
  s_.machine = Machine::plain;
  return true;
}

bool StepScanner::feed(const char* bytes, std::size_t n, std::uint64_t at0) {
  const char* const base = bytes;
  const char* p = bytes;
  const char* const end = bytes + n;
  auto at = [&](const char* q) { return at0 + static_cast<std::uint64_t>(q - base); };

  while (p < end) {
    switch (s_.machine) {
      case Machine::plain: {
        p = next_hash_or_slash(p, end);
        if (p == end) break;
        if (*p == '#')
          start_instance(at(p));
        else
          s_.machine = Machine::slash;
        ++p;
        break;
      }
      case Machine::slash:
        if (*p == '*') {
          s_.machine = Machine::comment;
          ++p;
        } else {
          s_.machine = Machine::plain;  // the byte is handled as in plain
        }
        break;
      case Machine::comment: {
        const void* star = std::memchr(p, '*', static_cast<std::size_t>(end - p));
        if (!star) {
          p = end;
        } else {
          s_.machine = Machine::comment_star;
          p = static_cast<const char*>(star) + 1;
        }
        break;
      }
      case Machine::comment_star:
        if (*p == '/')
          s_.machine = Machine::plain;
        else if (*p != '*')
          s_.machine = Machine::comment;
        ++p;
        break;
      case Machine::id: {
        std::uint64_t id = s_.id;
        bool digit_seen = s_.digit_seen;
        while (p < end) {
          char c = *p++;
          if (is_digit(c)) {
            id = add_digit(id, c);
            digit_seen = true;
          } else if (is_blank(c)) {
          } else if (c == '=' && digit_seen) {
            s_.machine = Machine::type;
            break;
          } else {
            s_.machine = Machine::plain;  // abandoned; the byte is consumed
            break;
          }
        }
        s_.id = id;
        s_.digit_seen = digit_seen;
        break;
      }
      case Machine::type: {
        // The length in a local: a byte store could otherwise alias it.
        std::size_t length = s_.type_length;
        char* type = s_.type.data();
        while (p < end) {
          char c = *p++;
          if (c == '(') {
            s_.depth = 1;
            s_.machine = Machine::attribute;
            break;
          }
          if (is_blank(c)) continue;
          if (length < max_type_name_bytes) type[length++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        s_.type_length = static_cast<std::uint8_t>(length);
        break;
      }
      case Machine::attribute: {
        // The hot loop: its state in locals, written back when it leaves.
        std::int64_t depth = s_.depth;
        bool in_string = s_.in_string, in_reference = s_.in_reference;
        std::uint64_t ref_value = s_.ref_value;
        std::int64_t ref_depth = s_.ref_depth;
        auto& refs = out_.refs;
        bool ended = false;
        while (p < end) {
          if (in_reference) {
            if (is_digit(*p)) {
              ref_value = add_digit(ref_value, *p++);
              continue;
            }
            in_reference = false;
            if (ref_value != 0 && ref_value <= max_ref_id) {
              auto value = static_cast<std::uint32_t>(ref_value);
              refs.push_back(ref_depth >= 2 ? value | list_ref_bit : value);
            }
          }
          if (in_string) {
            const void* quote = std::memchr(p, '\'', static_cast<std::size_t>(end - p));
            if (!quote) {
              p = end;
              break;
            }
            in_string = false;
            p = static_cast<const char*>(quote) + 1;
            continue;
          }
          p = next_special(p, end);
          if (p == end) break;
          char c = *p++;
          if (c == '\'') {
            in_string = true;
          } else if (c == '(') {
            ++depth;
          } else if (c == ')') {
            --depth;
          } else if (c == '#') {
            in_reference = true;
            ref_value = 0;
            ref_depth = depth;
            // The digits of a reference, straight on.
            while (p < end && is_digit(*p)) ref_value = add_digit(ref_value, *p++);
          } else if (depth <= 0) {  // ';'
            ended = true;
            break;
          }
        }
        s_.depth = depth;
        s_.in_string = in_string;
        s_.in_reference = in_reference;
        s_.ref_value = ref_value;
        s_.ref_depth = ref_depth;
        if (ended && !end_instance(at(p - 1))) return false;
        break;
      }
    }
  }
  return true;
}

const char* RangeStartSearch::find(const char* p, const char* end) {
  for (; p < end; ++p) {
    char c = *p;
    if (c == '#' && after_semicolon_) return p;
    if (c == ';')
      after_semicolon_ = true;
    else if (!is_blank(c))
      after_semicolon_ = false;
  }
  return end;
}

}  // namespace kivo_desktop::ifcsplit
