#pragma once
// The bytes of a STEP DATA section that the index pass looks at, found 64 at a time: one
// bit per byte in each mask, bit i for byte i of the block.
#include <cstddef>
#include <cstdint>
#include <span>

namespace kivo_desktop::ifcsplit {

struct BlockMasks {
  // Bit i: an odd number of quotes among bytes 0..i. Inside attribute text a quote in a
  // string is written twice, so this tells the bytes inside strings apart.
  std::uint64_t quote_parity;
  std::uint64_t open;       // '('
  std::uint64_t close;      // ')'
  std::uint64_t hash_or_semicolon;
  std::uint64_t between;    // '#', '/', '\'': what matters between instances
  std::uint64_t digit;      // '0'-'9'
  std::uint64_t name;       // 'A'-'Z', '0'-'9', '_': the bytes of a plain type name
};

// How the masks are computed; the best the processor has is used, the others are kept
// for processors without it and are tested against each other.
enum class MaskLevel { portable, sse2, avx2 };

MaskLevel best_mask_level();
// The mask levels this processor can run, portable first.
std::span<const MaskLevel> mask_levels();

// Masks of blocks.size() blocks of 64 bytes from `bytes`.
void classify_blocks(MaskLevel level, const char* bytes, std::span<BlockMasks> blocks);

}  // namespace kivo_desktop::ifcsplit
