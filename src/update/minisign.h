#pragma once
// Minisign keys and signatures, checked with Ed25519.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace kivo_desktop::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Strict Base64 (standard alphabet, padded); surrounding blanks and line ends are ignored.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// The key id as 16 upper-case hex digits, last byte first (minisign drops leading zeros).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// A public-key file (untrusted comment line, key line), given as the Base64 of the file.
Result<PublicKey> parse_public_key(std::string_view base64_file);
// Checks a signature file (the text minisign writes) over data: algorithm, key id,
// the signature, and the global signature over the trusted comment.
Result<void> verify_signature(const PublicKey& key, std::span<const std::uint8_t> data,
                              std::string_view signature_file);

}  // namespace kivo_desktop::update
