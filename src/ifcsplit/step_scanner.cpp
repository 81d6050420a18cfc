#include "ifcsplit/step_scanner.h"

#include <algorithm>
#include <bit>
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
inline bool is_blank(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Bytes that matter in attribute text outside a string.
constexpr std::array<bool, 256> attribute_specials = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("'()#;")) t[c] = true;
  return t;
}();

// Bytes of a type name that the index keeps as they are.
constexpr std::array<bool, 256> type_bytes = [] {
  std::array<bool, 256> t{};
  for (unsigned char c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (unsigned char c = '0'; c <= '9'; ++c) t[c] = true;
  t['_'] = true;
  return t;
}();

// The first byte of attribute text that matters, 16 bytes at a time.
inline const char* next_special(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('\''), open = _mm_set1_epi8('('), close = _mm_set1_epi8(')'),
                hash = _mm_set1_epi8('#'), semicolon = _mm_set1_epi8(';');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i m =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, open)),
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
    if (int bits =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, hash), _mm_cmpeq_epi8(v, slash))))
      return p + __builtin_ctz(static_cast<unsigned>(bits));
    p += 16;
  }
#endif
  while (p < end && *p != '#' && *p != '/') ++p;
  return p;
}

inline std::uint64_t load8(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

// Type names differ in their length, first or last bytes; a cheap hash of those.
std::uint32_t hash_bytes(const char* p, std::size_t n) {
  std::uint64_t head = 0, tail = 0;
  if (n >= 8) {
    head = load8(p);
    tail = load8(p + n - 8);
  } else {
    for (std::size_t i = 0; i < n; ++i) head = head << 8 | static_cast<unsigned char>(p[i]);
  }
  std::uint64_t h = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ n;
  return static_cast<std::uint32_t>(h >> 32) ^ static_cast<std::uint32_t>(h);
}

bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  for (std::size_t i = 0; i + 8 < n; i += 8)
    if (load8(a + i) != load8(b + i)) return false;
  return load8(a + n - 8) == load8(b + n - 8);
}

// The first place at or after `from` (counted from a block's start, up to 127) where the
// bits of the block (`here`) and of the next one are clear; 128 when there is none.
inline unsigned first_clear(std::uint64_t here, std::uint64_t next, unsigned from) {
  if (from < 64) {
    if (std::uint64_t bits = ~here & (~std::uint64_t{0} << from))
      return static_cast<unsigned>(__builtin_ctzll(bits));
    from = 64;
  }
  if (from >= 128) return 128;
  std::uint64_t bits = ~next & (~std::uint64_t{0} << (from - 64));
  return bits ? 64 + static_cast<unsigned>(__builtin_ctzll(bits)) : 128;
}

// The value of n digits, saturated. With eight bytes readable from p, up to eight digits
// are worked out side by side in one word.
inline std::uint64_t digits_value(const char* p, std::size_t n, bool eight_readable) {
  if constexpr (std::endian::native == std::endian::little) {
    if (n - 1 < 8 && eight_readable) {
      // Digit values in the low n bytes, first digit lowest; shifted up so that missing
      // leading digits are zeros. Bytes after the digits may borrow, but only upwards.
      std::uint64_t x = (load8(p) - 0x3030303030303030ull) << (8 * (8 - n));
      x = x * 10 + (x >> 8);  // pairs of digits
      return (((x & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
              (((x >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
             32;
    }
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) value = add_digit(value, p[i]);
  return value;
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
  type_ = -1;
  type_is_new_ = false;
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

std::uint16_t StepScanner::intern(const char* name, std::size_t n) {
  type_is_new_ = false;
  std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash_bytes(name, n) & mask;; slot = (slot + 1) & mask) {
    std::int32_t k = slots_[slot];
    if (k < 0) break;
    const std::string& known = out_.type_names[static_cast<std::size_t>(k)];
    if (known.size() == n && same_bytes(known.data(), name, n))
      return static_cast<std::uint16_t>(k);
  }
  type_is_new_ = true;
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

void StepScanner::keep_type_in_state() {
  if (type_ < 0) return;
  const std::string& name = out_.type_names[static_cast<std::size_t>(type_)];
  std::memcpy(s_.type.data(), name.data(), name.size());
  s_.type_length = static_cast<std::uint8_t>(name.size());
  // A name that this instance brought is taken out again: it comes back when the instance
  // ends, and an instance that never ends leaves no name behind, as in the byte machine.
  // It was the last one in, so no other name's probe passes its slot.
  if (type_is_new_) {
    auto last = static_cast<std::int32_t>(out_.type_names.size() - 1);
    *std::find(slots_.begin(), slots_.end(), last) = -1;
    out_.type_names.pop_back();
  }
  type_ = -1;
  type_is_new_ = false;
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
  std::uint16_t type =
      type_ >= 0 ? static_cast<std::uint16_t>(type_) : intern(s_.type.data(), s_.type_length);
  type_ = -1;
  type_is_new_ = false;
  if (out_.type_names.size() > max_types) {
    out_.error = "not an IFC file (too many entity types)";
    return false;
  }
  auto id = static_cast<std::uint32_t>(s_.id);
  out_.ids.push_back(id);
  out_.max_id = std::max(out_.max_id, id);
  // The first reference is range-local and may lie in an earlier range (below 0): kept
  // modulo 2^32 until the ranges are joined.
  // s_.start fits the 48-bit field: larger offsets were refused above.
  out_.instances.push_back(StepInstance{s_.start & max_offset, type,
                                        static_cast<std::uint32_t>(length),
                                        static_cast<std::uint32_t>(s_.first)});
  s_.machine = Machine::plain;
  s_.in_string = false;  // also where it carries from one block to the next
  return true;
}

bool StepScanner::feed(const char* bytes, std::size_t n, std::uint64_t at) {
  const Place place{bytes, at};
  const char* p = bytes;
  const char* const end = bytes + n;
  // Classified a few KiB at a time, so that the masks stay in the first-level cache; each
  // time with the block after, where instance starts and references run on.
  constexpr std::size_t chunk_blocks = 128;
  std::array<BlockMasks, chunk_blocks + 1> masks;
  const std::size_t blocks = n / 64;
  // Every processor with AVX2 counts bits in one instruction.
  const bool popcnt = level_ == MaskLevel::avx2;
  for (std::size_t first = 0; first < blocks; first += chunk_blocks) {
    std::size_t count = std::min(chunk_blocks, blocks - first);
    std::size_t classified = std::min(count + 1, blocks - first);
    classify_blocks(level_, bytes + 64 * first, std::span(masks.data(), classified));
    for (std::size_t k = 0; k < count; ++k) {
      const char* base = bytes + 64 * (first + k);
      if (p >= base + 64) continue;
      bool next = k + 1 < classified;
      if (!(popcnt ? scan_block_popcnt(base, &masks[k], next, p, end, place)
                   : scan_block(base, &masks[k], next, p, end, place)))
        return false;
    }
  }
  // Fewer than 64 bytes are left.
  keep_type_in_state();
  return p >= end || scan_bytes(p, end, place);
}

void StepScanner::open_instance(const char* hash, std::uint64_t id, const char* name, std::size_t n,
                                Place place) {
  s_.start = place.of(hash);
  s_.first = static_cast<std::int64_t>(out_.refs.size());
  s_.id = id;
  s_.depth = 1;
  s_.in_string = false;
  s_.in_reference = false;
  s_.machine = Machine::attribute;
  type_ = intern(name, n);
}

bool StepScanner::read_start(const char* hash, const char* end, const char*& p, Place place) {
  const char* q = hash + 1;
  std::uint64_t id = 0;
  while (q < end && is_digit(*q)) id = add_digit(id, *q++);
  if (q == hash + 1 || q >= end || *q != '=') return false;
  const char* name = ++q;
  while (q < end && type_bytes[static_cast<unsigned char>(*q)]) ++q;
  auto n = static_cast<std::size_t>(q - name);
  if (q >= end || *q != '(' || n > max_type_name_bytes) return false;
  open_instance(hash, id, name, n, place);
  p = q + 1;
  return true;
}

// Inlined into both, lambdas too, so that each gets its instructions.
[[gnu::always_inline]] inline bool StepScanner::walk_block(const char* base,
                                                           const BlockMasks* masks, bool next,
                                                           const char*& from, const char* end,
                                                           Place place) {
  const char* const limit = base + 64;
  if (s_.machine != Machine::plain && s_.machine != Machine::attribute) {
    bool ok = scan_bytes(from, limit, place);
    from = limit;
    return ok;
  }
  const char* p = from;
  const BlockMasks& m = masks[0];
  // Digits and type names may run into the next block; its bytes are there when it is.
  const std::uint64_t next_digit = next ? masks[1].digit : 0, next_name = next ? masks[1].name : 0;
  const unsigned reach = next ? 128 : 64;
  auto& refs = out_.refs;
  auto push_reference = [&](std::uint64_t value, std::int64_t depth)
      __attribute__((always_inline)) {
    if (value != 0 && value <= max_ref_id) {
      auto v = static_cast<std::uint32_t>(value);
      refs.push_back(depth >= 2 ? v | list_ref_bit : v);
    }
  };
  if (s_.in_reference) {
    // Digits of a reference that the last block or feed left open.
    std::uint64_t value = s_.ref_value;
    while (p < end && is_digit(*p)) value = add_digit(value, *p++);
    s_.ref_value = value;
    from = p;
    if (p == end) return true;
    s_.in_reference = false;
    push_reference(value, s_.ref_depth);
    if (p >= limit) return true;
  }
  // Bits of the bytes inside strings. Valid for attribute text: the bytes that the walk
  // passes between instances hold no quote, or the byte machine takes over.
  const std::uint64_t in_string = m.quote_parity ^ (s_.in_string ? ~std::uint64_t{0} : 0);
  // The depth before byte i is depth_base plus the parentheses outside strings before it.
  const std::uint64_t opens = m.open & ~in_string, closes = m.close & ~in_string;
  auto below = [&](unsigned i) __attribute__((always_inline)) {
    std::uint64_t before = i < 64 ? (std::uint64_t{1} << i) - 1 : ~std::uint64_t{0};
    return static_cast<std::int64_t>(__builtin_popcountll(opens & before)) -
           static_cast<std::int64_t>(__builtin_popcountll(closes & before));
  };
  bool attribute = s_.machine == Machine::attribute;
  std::int64_t depth_base = attribute ? s_.depth - below(static_cast<unsigned>(p - base)) : 0;
  for (;;) {
    std::uint64_t from_p = ~std::uint64_t{0} << (p - base);
    if (attribute) {
      std::uint64_t events = m.hash_or_semicolon & ~in_string & from_p;
      if (events == 0) {
        s_.in_string = in_string >> 63;
        s_.depth = depth_base + below(64);
        break;
      }
      auto i = static_cast<unsigned>(__builtin_ctzll(events));
      const char* e = base + i;
      p = e + 1;
      std::int64_t depth = depth_base + below(i);
      if (*e == '#') {
        if (unsigned stop = first_clear(m.digit, next_digit, i + 1); stop < reach) {
          push_reference(digits_value(p, stop - i - 1, i + 9 <= reach), depth);
          p = base + stop;
        } else {
          std::uint64_t value = 0;
          while (p < end && is_digit(*p)) value = add_digit(value, *p++);
          if (p == end) {
            s_.in_reference = true;
            s_.ref_value = value;
            s_.ref_depth = depth;
          } else {
            push_reference(value, depth);
          }
        }
      } else if (depth <= 0) {  // ';'
        s_.depth = depth;
        if (!end_instance(place.of(e))) return false;
        attribute = false;
      }
      if (p >= limit) {
        // At the block's end, or past it by a reference's digits, which hold no quote.
        s_.in_string = false;
        if (attribute) s_.depth = depth_base + below(64);
        break;
      }
    } else {
      std::uint64_t events = m.between & from_p;
      if (events == 0) break;
      auto i = static_cast<unsigned>(__builtin_ctzll(events));
      const char* e = base + i;
      if (*e != '#') {
        // A comment, a slash or a quote between instances.
        from = limit;
        return scan_bytes(e, limit, place);
      }
      // "#12=IFCWALL(" from the masks, else byte by byte, else through the byte machine.
      unsigned equals = first_clear(m.digit, next_digit, i + 1);
      unsigned paren = equals < reach ? first_clear(m.name, next_name, equals + 1) : 128;
      if (equals > i + 1 && paren < reach && base[equals] == '=' && base[paren] == '(' &&
          paren - equals - 1 <= max_type_name_bytes) {
        open_instance(e, digits_value(e + 1, equals - i - 1, i + 9 <= reach), base + equals + 1,
                      paren - equals - 1, place);
        p = base + paren + 1;
      } else if (!read_start(e, end, p, place)) {
        start_instance(place.of(e));
        from = limit;
        return scan_bytes(e + 1, limit, place);
      }
      attribute = true;
      if (p >= limit) {
        // Past the block by a type name, which holds no quote.
        s_.in_string = false;
        break;
      }
      depth_base = 1 - below(static_cast<unsigned>(p - base));
    }
  }
  from = std::max(p, limit);
  return true;
}

bool StepScanner::scan_block(const char* base, const BlockMasks* masks, bool next, const char*& p,
                             const char* end, Place place) {
  return walk_block(base, masks, next, p, end, place);
}

#if defined(__x86_64__)
__attribute__((target("popcnt")))
#endif
bool StepScanner::scan_block_popcnt(const char* base, const BlockMasks* masks, bool next, const char*& p,
                                    const char* end, Place place) {
  return walk_block(base, masks, next, p, end, place);
}

bool StepScanner::scan_bytes(const char* p, const char* end, Place place) {
  auto at = [&](const char* q) { return place.of(q); };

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
          if (length < max_type_name_bytes)
            type[length++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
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
