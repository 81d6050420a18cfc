// The minisign public-key, signature and trusted-comment readers. The first byte picks the
// form: 0 the rest as a public-key file (its Base64), 1 as a signature file for a fixed key,
// 2 as Base64 text, 3 a key and a signature made here over data and comments the rest
// describes. What is signed here always reads, verifies its data and names exactly the
// versions its trusted comment holds; changed data never verifies.
#include <fuzzer/FuzzedDataProvider.h>
#include <glib.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/check.h"
#include "common/text.h"
#include "update/minisign.h"

namespace {

using namespace kivo_desktop::update;
using Bytes = std::vector<std::uint8_t>;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string base64(std::string_view bytes) {
  std::unique_ptr<gchar, decltype(&g_free)> text(
      g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), g_free);
  return text.get();
}

std::string as_string(const Bytes& b) { return {b.begin(), b.end()}; }

// A fixed Ed25519 key pair and key id.
struct Signer {
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
  std::string public_key;
  std::string key_id = "kivo-fz!";

  Signer() {
    const std::uint8_t seed[32] = {7, 1, 7, 1, 9, 9, 4, 2};
    key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed));
    std::size_t n = 32;
    public_key.resize(n);
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_key.data()), &n);
  }
  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::string sig(64, '\0');
    std::size_t n = sig.size();
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return sig;
  }
  std::string key_file(std::string_view comment) const {
    return "untrusted comment: " + std::string(comment) + "\n" +
           base64("Ed" + key_id + public_key) + "\n";
  }
};

const Signer& signer() {
  static const Signer s;
  return s;
}

std::string blake2b512(std::string_view data) {
  std::string out(64, '\0');
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &n,
             EVP_blake2b512(), nullptr);
  return out;
}

// Text for one line: no line ends in it.
std::string line_text(FuzzedDataProvider& in) {
  std::string text = in.ConsumeRandomLengthString(48);
  std::erase_if(text, [](char c) { return c == '\n' || c == '\r'; });
  return text;
}

// Whether one of the comment's blank-separated words is "version:" and the version.
bool names_version(std::string_view comment, std::string_view version) {
  std::string wanted = "version:" + std::string(version);
  std::size_t start = 0;
  while (start <= comment.size()) {
    std::size_t end = std::min(comment.find_first_of(" \t", start), comment.size());
    if (comment.substr(start, end - start) == wanted) return true;
    start = end + 1;
  }
  return false;
}

void signed_here(FuzzedDataProvider& in) {
  const Signer& s = signer();
  auto key = parse_public_key(base64(s.key_file(line_text(in))));
  FUZZ_CHECK(key && std::string(key->key_id.begin(), key->key_id.end()) == s.key_id);

  bool prehashed = in.ConsumeBool();
  std::string eol = in.ConsumeBool() ? "\r\n" : "\n";
  std::string untrusted = line_text(in);
  std::string trusted = line_text(in);
  std::string version = line_text(in);
  std::string data = in.ConsumeRemainingBytesAsString();
  std::string signature = s.sign(prehashed ? blake2b512(data) : data);
  std::string file = "untrusted comment: " + untrusted + eol +
                     base64((prehashed ? "ED" : "Ed") + s.key_id + signature) + eol +
                     "trusted comment: " + trusted + eol + base64(s.sign(signature + trusted)) +
                     eol;

  auto parsed = parse_signature(*key, file);
  FUZZ_CHECK(parsed && parsed->trusted_comment == trusted && parsed->prehashed == prehashed);
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  FUZZ_CHECK(verify_data(*key, *parsed, bytes).has_value());
  std::string changed = data + "!";
  FUZZ_CHECK(!verify_signature(
      *key, std::span(reinterpret_cast<const std::uint8_t*>(changed.data()), changed.size()),
      file));
  FUZZ_CHECK(check_signed_version(*parsed, version).has_value() == names_version(trusted, version));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest = kivo_fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: (void)parse_public_key(rest); break;
    case 1: {
      static const auto key = parse_public_key(base64(signer().key_file("fixed")));
      (void)parse_signature(*key, rest);
      break;
    }
    case 2: {
      auto decoded = base64_decode(rest);
      if (decoded) FUZZ_CHECK(base64_decode(base64(as_string(*decoded))) == *decoded);
      break;
    }
    default: {
      FuzzedDataProvider in(data + 1, size - 1);
      signed_here(in);
    }
  }
  return 0;
}
