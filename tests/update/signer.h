#pragma once
// Throw-away minisign keys and signatures made with Debian's minisign tool.
#include <filesystem>
#include <string>
#include <string_view>

namespace kivo_test {

struct TestKey {
  std::filesystem::path public_file, secret_file;
  std::string public_base64;  // the updater's form: Base64 of the public-key file
};

// A new key pair without a password in folder dir.
TestKey make_key(const std::filesystem::path& dir, std::string_view name);

struct SignOptions {
  bool legacy = false;          // sign the data itself instead of its BLAKE2b-512 hash
  std::string trusted_comment;  // minisign's default when empty and no version is given
  std::string version;  // a release's comment: "timestamp:<t> file:<name> version:<version>"
};
// The text of the signature file for `file`.
std::string sign(const TestKey& key, const std::filesystem::path& file,
                 const SignOptions& options = {});

std::string base64(std::string_view bytes);

}  // namespace kivo_test
