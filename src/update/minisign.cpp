/*
 * Reads minisign public keys and signature files and checks them with Ed25519 through OpenSSL.
 * parse_public_key decodes a Base64-wrapped key file into its 8-byte key id and 32-byte key.
 * parse_signature takes a signature file, requires its key id to match that key, and verifies the
 * global signature over the trusted comment. verify_data then checks the file signature over the
 * data, hashing the data with BLAKE2b-512 first when the algorithm is prehashed.
 * check_signed_version only searches a comment, so it relies on parse_signature having verified
 * that comment.
 */
#include "update/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <ranges>

#include "base/text.h"

namespace kivo_desktop::update {
namespace {

// 2 + 8 + 32 bytes: the two-letter algorithm comes first, the key id starts at offset 2 and the
// key at offset 10.
constexpr std::size_t public_key_size = 42;  // algorithm, key id, Ed25519 key
// 2 + 8 + 64 bytes, laid out like the key, so the signature itself starts at offset 10.
constexpr std::size_t signature_size = 74;   // algorithm, key id, Ed25519 signature
constexpr std::size_t ed25519_signature_size = 64;
constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::string_view algorithm_ed = "Ed";         // signs the data itself
constexpr std::string_view algorithm_hashed = "ED";     // signs BLAKE2b-512 of the data

// Gives the index in the standard alphabet, or -1 for anything else, '=' included; callers handle
// padding before they call this.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Lines without their line ends ("\n" or "\r\n"); a final line end adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Blank lines inside the text are kept: "a\n\nb" gives "a", "", "b", and "\n" alone gives one
  // empty line.
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verify(const PublicKey& key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
  // The raw 32-byte key is wrapped as an EVP_PKEY. A failed allocation or an unusable key returns
  // false, which callers cannot tell apart from a signature mismatch.
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // Ed25519 takes no separate digest, so the digest type is null and EVP_DigestVerify checks the
  // whole message in one call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

Result<std::vector<std::uint8_t>> blake2b512(std::span<const std::uint8_t> data) {
  // The buffer is sized for the largest digest OpenSSL produces, then cut to the reported length,
  // which is 64 for BLAKE2b-512.
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_blake2b512(), nullptr) != 1)
    return fail("The update could not be hashed");
  out.resize(n);
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  text = trim(text);
  // Only padded input is accepted. For example, a 74-byte signature blob is 100 characters whose
  // last group ends in one '=', and a length of 101 fails here.
  if (text.size() % 4 != 0) return fail("invalid Base64 length");
  std::vector<std::uint8_t> out;
  // This is an upper bound; padding lowers the real count by one or two.
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + static_cast<std::size_t>(k)];
      // '=' counts as padding only in the third or fourth place of the last group. Anywhere else
      // it reaches base64_value and fails as an invalid character.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Once padding has started, every later place must be '=' as well, so a last group "ab=c"
      // fails.
      if (pad > 0) return fail("invalid Base64 padding");
      v[k] = base64_value(c);
      if (v[k] < 0) return fail("invalid Base64 character");
    }
    // Four 6-bit values form 24 bits, which are emitted high byte first. For example, the values
    // 1, 2, 3, 4 give n = 0x0420C4 and the bytes 0x04, 0x20, 0xC4.
    std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) |
                      (static_cast<std::uint32_t>(v[1]) << 12) |
                      (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    // One '=' drops the last byte and two drop the last two, so a padded final group yields 2 or 1
    // bytes.
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are written last first and leading zeros are kept, so the result is always 16 digits;
  // the id 01 02 … 08 gives "0807060504030201".
  for (std::uint8_t b : std::views::reverse(id)) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0xF]);
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  // The key file arrives as Base64, so decoding happens twice: first to get the file text, then on
  // its second line to get the key bytes.
  auto file = base64_decode(base64_file);
  if (!file) return fail("The updater's public key is not valid Base64");
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto lines = split_lines(text);
  // There must be exactly two lines. A final line end is allowed, but any further line, even a
  // blank one, fails.
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
    return fail("The updater's public key is not a minisign public key");
  auto raw = base64_decode(lines[1]);
  // Only the "Ed" algorithm is accepted for keys. The exact size check keeps the two-byte read and
  // both copies below in range.
  if (!raw || raw->size() != public_key_size ||
      std::string_view(reinterpret_cast<const char*>(raw->data()), 2) != algorithm_ed)
    return fail("The updater's public key is not a minisign Ed25519 key");
  PublicKey key;
  std::copy_n(raw->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(raw->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

Result<Signature> parse_signature(const PublicKey& key, std::string_view signature_file) {
  auto lines = split_lines(signature_file);
  // Lines after the fourth are ignored. The comment lines are checked by prefix only, and the
  // trusted prefix includes its trailing space.
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) ||
      !lines[2].starts_with(trusted_prefix))
    return fail("The update's signature is not a minisign signature");
  auto sig = base64_decode(lines[1]);
  if (!sig || sig->size() != signature_size)
    return fail("The update's signature is not a minisign signature");
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != ed25519_signature_size)
    return fail("The update's signature has no valid trusted comment signature");

  // The exact size check above guarantees that these two bytes, and the bytes copied below, exist.
  std::string_view algorithm(reinterpret_cast<const char*>(sig->data()), 2);
  if (algorithm != algorithm_ed && algorithm != algorithm_hashed)
    return fail("The update's signature uses an unsupported algorithm");

  std::array<std::uint8_t, 8> id;
  std::copy_n(sig->begin() + 2, id.size(), id.begin());
  // The ids are compared before any Ed25519 work, so a file made with another key fails with both
  // ids named rather than as a bad signature.
  if (id != key.key_id) {
    return fail(fmt("The update was signed with another key (key id {}, expected {})",
                    key_id_text(id), key_id_text(key.key_id)));
  }

  Signature out;
  out.prehashed = algorithm == algorithm_hashed;
  std::copy_n(sig->begin() + 10, out.signature.size(), out.signature.begin());
  // The text after the prefix is kept untrimmed; split_lines has already removed any "\r".
  out.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  // The trusted comment is covered by its own signature, made over the file signature
  // followed by the comment text.
  std::vector<std::uint8_t> signed_comment(out.signature.begin(), out.signature.end());
  signed_comment.insert(signed_comment.end(), out.trusted_comment.begin(),
                        out.trusted_comment.end());
  // The comment is checked with the same public key as the data, so an edited trusted comment
  // fails here before any data is checked.
  if (!ed25519_verify(key, signed_comment, *global))
    return fail("The update's trusted comment does not match its signature");
  return out;
}

Result<void> verify_data(const PublicKey& key, const Signature& signature,
                         std::span<const std::uint8_t> data) {
  bool ok = false;
  // "ED" signatures cover the 64-byte BLAKE2b-512 digest rather than the data. A hashing failure
  // is returned as its own error, not as a mismatch.
  if (signature.prehashed) {
    auto digest = blake2b512(data);
    if (!digest) return fail(digest.error());
    ok = ed25519_verify(key, *digest, signature.signature);
  } else {
    ok = ed25519_verify(key, data, signature.signature);
  }
  if (!ok) return fail("The update's signature does not match the installer");
  return {};
}

Result<void> verify_signature(const PublicKey& key, std::span<const std::uint8_t> data,
                              std::string_view signature_file) {
  auto signature = parse_signature(key, signature_file);
  if (!signature) return fail(signature.error());
  return verify_data(key, *signature, data);
}

Result<void> check_signed_version(const Signature& signature, std::string_view version) {
  const std::string wanted = fmt("version:{}", version);
  std::string_view rest = signature.trusted_comment;
  // Words are split at spaces and tabs only and must match whole. For version 1.2, the word
  // "version:1.2" matches, but "version:1.2.3" and "version:1.2," do not.
  while (!rest.empty()) {
    auto start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    auto word = rest.substr(0, rest.find_first_of(" \t"));
    if (word == wanted) return {};
    // This leaves rest at the blank after the word, or empty after the last word, so every pass
    // moves forward.
    rest.remove_prefix(word.size());
  }
  return fail(
      fmt("The update's signature is not for version {}: its trusted comment does not name {}",
          version, wanted));
}

}  // namespace kivo_desktop::update
