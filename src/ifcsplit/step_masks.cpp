/*
 * Computes the BlockMasks for each 64-byte block of input, one bit per byte for quotes (stored as
 * prefix parity), parentheses, '#' or ';', the bytes that matter between instances, digits and
 * name bytes. There are three implementations that produce the same masks: a byte loop, four SSE2
 * loads of 16 bytes, and two AVX2 loads of 32 bytes with a carry-less multiply for the parity.
 * supported_levels probes the processor once, and mask_levels caches its list. classify_blocks
 * dispatches on the level and reads 64 × blocks.size() bytes from `bytes`, which must all be
 * readable.
 */
#include "ifcsplit/step_masks.h"

#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kivo_desktop::ifcsplit {

namespace {

// Bit i of the result: the parity of bits 0..i.
inline std::uint64_t prefix_xor(std::uint64_t x) {
  // Each step folds in a span twice as wide, so after shifts of 1 through 32 bit i holds the XOR
  // of bits 0..i. For example, quotes at bytes 2 and 5 (0b100100) give bits 2, 3 and 4 set: the
  // bytes from the opening quote up to, but not including, the closing one.
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// Reference version, one byte at a time; the SIMD versions must match it bit for bit.
void classify_portable(const char* bytes, std::span<BlockMasks> blocks) {
  for (BlockMasks& b : blocks) {
    std::uint64_t quote = 0, open = 0, close = 0, hash_or_semicolon = 0, between = 0, digit = 0,
                  name = 0;
    for (unsigned i = 0; i < 64; ++i) {
      std::uint64_t bit = std::uint64_t{1} << i;
      char c = bytes[i];
      switch (c) {
        // A quote and '#' set both their own mask and `between`; ';' sets only hash_or_semicolon,
        // and '/' sets only `between`.
        case '\'': quote |= bit, between |= bit; break;
        case '#': hash_or_semicolon |= bit, between |= bit; break;
        case ';': hash_or_semicolon |= bit; break;
        case '(': open |= bit; break;
        case ')': close |= bit; break;
        case '/': between |= bit; break;
        default: break;
      }
      // Digits count as name bytes too; lowercase letters are in neither mask.
      if (c >= '0' && c <= '9') digit |= bit, name |= bit;
      if ((c >= 'A' && c <= 'Z') || c == '_') name |= bit;
    }
    b = BlockMasks{prefix_xor(quote), open, close, hash_or_semicolon, between, digit, name};
    bytes += 64;
  }
}

#if defined(__x86_64__)

// Every x86-64 processor has SSE2.
void classify_sse2(const char* bytes, std::span<BlockMasks> blocks) {
  // The bounds are one past each range, because SSE2 offers only strict greater-than and less-than
  // compares.
  const __m128i quote = _mm_set1_epi8('\''), hash = _mm_set1_epi8('#'), open = _mm_set1_epi8('('),
                close = _mm_set1_epi8(')'), semicolon = _mm_set1_epi8(';'),
                slash = _mm_set1_epi8('/'), below_0 = _mm_set1_epi8('0' - 1),
                above_9 = _mm_set1_epi8('9' + 1), below_a = _mm_set1_epi8('A' - 1),
                above_z = _mm_set1_epi8('Z' + 1), underscore = _mm_set1_epi8('_');
  for (BlockMasks& b : blocks) {
    std::uint64_t quotes = 0, opens = 0, closes = 0, hash_or_semicolon = 0, between = 0, digit = 0,
                  name = 0;
    // Four 16-byte lanes; each lane's 16 mask bits are shifted by 16 × i into their place in the
    // 64-bit word.
    for (std::size_t i = 0; i < 4; ++i) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
      __m128i q = _mm_cmpeq_epi8(v, quote), h = _mm_cmpeq_epi8(v, hash);
      __m128i a = _mm_or_si128(h, _mm_cmpeq_epi8(v, semicolon));
      __m128i w = _mm_or_si128(_mm_or_si128(h, q), _mm_cmpeq_epi8(v, slash));
      // Signed compares: bytes from 0x80 up are below all of these.
      __m128i d = _mm_and_si128(_mm_cmpgt_epi8(v, below_0), _mm_cmplt_epi8(v, above_9));
      __m128i n =
          _mm_or_si128(_mm_or_si128(d, _mm_cmpeq_epi8(v, underscore)),
                       _mm_and_si128(_mm_cmpgt_epi8(v, below_a), _mm_cmplt_epi8(v, above_z)));
      auto bits = [](__m128i m) {
        // _mm_movemask_epi8 puts 16 bits in an int; the uint16_t cast keeps exactly those bits
        // before widening.
        return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(m))};
      };
      quotes |= bits(q) << (16 * i);
      opens |= bits(_mm_cmpeq_epi8(v, open)) << (16 * i);
      closes |= bits(_mm_cmpeq_epi8(v, close)) << (16 * i);
      hash_or_semicolon |= bits(a) << (16 * i);
      between |= bits(w) << (16 * i);
      digit |= bits(d) << (16 * i);
      name |= bits(n) << (16 * i);
    }
    b = BlockMasks{prefix_xor(quotes), opens, closes, hash_or_semicolon, between, digit, name};
    bytes += 64;
  }
}

// The target attribute lets this function alone use AVX2 and PCLMUL. It is reached only when
// supported_levels found both.
__attribute__((target("avx2,pclmul"))) void classify_avx2(const char* bytes,
                                                          std::span<BlockMasks> blocks) {
  const __m256i quote = _mm256_set1_epi8('\''), hash = _mm256_set1_epi8('#'),
                open = _mm256_set1_epi8('('), close = _mm256_set1_epi8(')'),
                semicolon = _mm256_set1_epi8(';'), slash = _mm256_set1_epi8('/'),
                below_0 = _mm256_set1_epi8('0' - 1), above_9 = _mm256_set1_epi8('9' + 1),
                below_a = _mm256_set1_epi8('A' - 1), above_z = _mm256_set1_epi8('Z' + 1),
                underscore = _mm256_set1_epi8('_');
  const __m128i ones = _mm_set1_epi8(-1);
  for (BlockMasks& b : blocks) {
    std::uint64_t quotes = 0, opens = 0, closes = 0, hash_or_semicolon = 0, between = 0, digit = 0,
                  name = 0;
    for (std::size_t i = 0; i < 2; ++i) {
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32 * i));
      __m256i q = _mm256_cmpeq_epi8(v, quote), h = _mm256_cmpeq_epi8(v, hash);
      __m256i a = _mm256_or_si256(h, _mm256_cmpeq_epi8(v, semicolon));
      __m256i w = _mm256_or_si256(_mm256_or_si256(h, q), _mm256_cmpeq_epi8(v, slash));
      // AVX2 has no byte less-than compare, so the operands of cmpgt are swapped to get v < '9' +
      // 1.
      __m256i d = _mm256_and_si256(_mm256_cmpgt_epi8(v, below_0), _mm256_cmpgt_epi8(above_9, v));
      __m256i n = _mm256_or_si256(
          _mm256_or_si256(d, _mm256_cmpeq_epi8(v, underscore)),
          _mm256_and_si256(_mm256_cmpgt_epi8(v, below_a), _mm256_cmpgt_epi8(above_z, v)));
      // (A lambda would not get this function's target.)
      quotes |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(q))} << (32 * i);
      opens |= std::uint64_t{static_cast<std::uint32_t>(
                   _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, open)))}
               << (32 * i);
      closes |= std::uint64_t{static_cast<std::uint32_t>(
                    _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, close)))}
                << (32 * i);
      // The uint32_t cast matters: movemask may set bit 31 of the int, and converting it straight
      // to uint64_t would sign-extend into the other half's bits.
      hash_or_semicolon |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(a))}
                           << (32 * i);
      between |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(w))} << (32 * i);
      digit |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(d))} << (32 * i);
      name |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(n))} << (32 * i);
    }
    // A carry-less multiply by all ones is the prefix parity.
    __m128i parity =
        _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(quotes)), ones, 0);
    // Only the low 64 bits of the 128-bit product are the prefix parity; the upper half is
    // dropped.
    b = BlockMasks{static_cast<std::uint64_t>(_mm_cvtsi128_si64(parity)),
                   opens,
                   closes,
                   hash_or_semicolon,
                   between,
                   digit,
                   name};
    bytes += 64;
  }
}

#endif

// Levels are listed in rising order; portable is always present and SSE2 is part of every x86-64.
std::vector<MaskLevel> supported_levels() {
  std::vector<MaskLevel> out{MaskLevel::portable};
#if defined(__x86_64__)
  out.push_back(MaskLevel::sse2);
  // Initialises the processor data for __builtin_cpu_supports, so the probe also works if it runs
  // during static initialisation.
  __builtin_cpu_init();
  // AVX2 is listed only together with PCLMUL, because classify_avx2 uses both.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul"))
    out.push_back(MaskLevel::avx2);
#endif
  return out;
}

}  // namespace

std::span<const MaskLevel> mask_levels() {
  // Probed once; the function-local static is initialised on the first call, and C++ makes that
  // initialisation thread-safe.
  static const std::vector<MaskLevel> levels = supported_levels();
  return levels;
}

// The list is never empty and is ordered by rising level, so back() is the best supported level.
MaskLevel best_mask_level() { return mask_levels().back(); }

void classify_blocks(MaskLevel level, const char* bytes, std::span<BlockMasks> blocks) {
  switch (level) {
#if defined(__x86_64__)
    case MaskLevel::avx2: return classify_avx2(bytes, blocks);
    case MaskLevel::sse2: return classify_sse2(bytes, blocks);
#endif
    // Also serves portable, and on builds that are not x86-64 it serves every level.
    default: return classify_portable(bytes, blocks);
  }
}

}  // namespace kivo_desktop::ifcsplit
