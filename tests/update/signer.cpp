#include "update/signer.h"

#include <openssl/evp.h>

#include <chrono>
#include <stdexcept>

#include "support/process.h"
#include "support/temp_home.h"

namespace kivo_test {
namespace {

// Reads the child's output until read_line gives no more, allowing 30 seconds for each line. Only
// then is the exit status collected.
void run(std::vector<std::string> argv) {
  Child child(std::move(argv), {}, false);
  while (child.read_line(std::chrono::seconds(30))) {
  }
  if (child.wait() != 0) throw std::runtime_error("minisign failed");
}

}  // namespace

std::string base64(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters for each started 3-byte group and then a NUL, hence the
  // +1. The resize drops the NUL. Example: 5 bytes allocate 4*((5+2)/3)+1 = 9 characters, and 8
  // are kept.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TestKey make_key(const std::filesystem::path& dir, std::string_view name) {
  TestKey key;
  key.public_file = dir / (std::string(name) + ".pub");
  key.secret_file = dir / (std::string(name) + ".key");
  run({"minisign", "-G", "-f", "-W", "-p", key.public_file.string(), "-s",
       key.secret_file.string()});
  key.public_base64 = base64(read_file(key.public_file));
  return key;
}

std::string sign(const TestKey& key, const std::filesystem::path& file,
                 const SignOptions& options) {
  auto sig = file.string() + ".minisig";
  std::vector<std::string> argv{"minisign", "-S", "-s", key.secret_file.string(),
                                "-x",       sig,  "-m", file.string()};
  if (options.legacy) argv.emplace_back("-l");
  std::string comment = options.trusted_comment;
  // An explicit trusted comment always wins. A release comment with the current time is built only
  // when the trusted comment is empty and a version is given. With neither, no -t is passed and
  // minisign writes its own default comment.
  if (comment.empty() && !options.version.empty()) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    comment = "timestamp:" + std::to_string(now.count()) + " file:" + file.filename().string() +
              " version:" + options.version;
  }
  if (!comment.empty()) {
    argv.emplace_back("-t");
    argv.push_back(comment);
  }
  run(argv);
  return read_file(sig);
}

}  // namespace kivo_test
