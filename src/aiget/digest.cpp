#include "aiget/digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "aiget/pack_files.h"
#include "sys/os_error.h"

namespace kivo_desktop::ai {
namespace {

constexpr std::size_t digest_block = 1'048'576;

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string errno_text() { return sys::os_error_text(errno); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string digest_hex(const Sha256& digest) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (auto b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0xF]);
  }
  return out;
}

Result<Sha256> file_sha256(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileClose> f(std::fopen(path.c_str(), "rb"));
  if (!f) return fail(errno_text());
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  // The digest library failing on memory is not something the download can recover from.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) std::abort();
  std::vector<unsigned char> block(digest_block);
  while (true) {
    std::size_t n = std::fread(block.data(), 1, block.size(), f.get());
    if (n > 0 && EVP_DigestUpdate(ctx.get(), block.data(), n) != 1) std::abort();
    if (n < block.size()) {
      if (std::ferror(f.get())) return fail(errno_text());
      break;
    }
  }
  Sha256 out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size()) std::abort();
  return out;
}

bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace kivo_desktop::ai
