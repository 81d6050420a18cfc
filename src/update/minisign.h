#pragma once
// Minisign keys and signatures, checked with Ed25519.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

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
// A signature file (the text minisign writes) whose key id and trusted comment were checked.
struct Signature {
  bool prehashed = false;  // signs BLAKE2b-512 of the data instead of the data itself
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
};
// Reads a signature file and checks what needs no data: algorithm, key id and the global
// signature over the trusted comment.
Result<Signature> parse_signature(const PublicKey& key, std::string_view signature_file);
// Checks the signature over data.
Result<void> verify_data(const PublicKey& key, const Signature& signature,
                         std::span<const std::uint8_t> data);
// Both of the above.
Result<void> verify_signature(const PublicKey& key, std::span<const std::uint8_t> data,
                              std::string_view signature_file);

// A release's signature names its version: one of the trusted comment's blank-separated
// words is "version:" followed by exactly that version.
Result<void> check_signed_version(const Signature& signature, std::string_view version);

}  // namespace kivo_desktop::update
