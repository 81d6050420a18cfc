/*
 * Stores the built-in assets and hands them out. Each entry keeps its bytes and a flag saying
 * whether they are Brotli-compressed. get decompresses on every lookup and returns a new vector.
 * mime_type picks a type from the key's extension, but only for keys that are present.
 */
#include "framework/context.h"

#include <brotli/decode.h>

#include <memory>

#include "sys/handles.h"

namespace kivo_desktop::framework {
namespace {

// The decoder's state, which only this file holds.
using BrotliDecoderPtr =
    std::unique_ptr<BrotliDecoderState, sys::FreeWith<BrotliDecoderDestroyInstance>>;

}  // namespace

void AssetTable::add(std::string key, std::vector<std::uint8_t> compressed) {
  entries_[std::move(key)] = {std::move(compressed), true};
}

#ifdef KIVO_TEST_HOOKS
void AssetTable::add_plain(std::string key, std::string content) {
  entries_[std::move(key)] = {{content.begin(), content.end()}, false};
}
#endif

std::optional<std::vector<std::uint8_t>> AssetTable::get(const std::string& key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  if (!it->second.compressed) return it->second.bytes;
  std::vector<std::uint8_t> out;
  // A fresh decoder is made for each lookup, and BrotliDecoderPtr frees it on every way out.
  BrotliDecoderPtr state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) std::abort();
  const std::uint8_t* next_in = it->second.bytes.data();
  size_t avail_in = it->second.bytes.size();
  BrotliDecoderResult r;
  // Output comes in 4096-byte pieces. Each turn appends what the decoder wrote (buf up to
  // next_out), and the loop repeats while the decoder reports that its output space was full.
  do {
    std::uint8_t buf[4096];
    std::uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out,
                                      nullptr);
    out.insert(out.end(), buf, next_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // Any other result, including a request for more input on truncated data, ends the process.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) std::abort();  // assets are made by the build
  return out;
}

std::optional<std::string> AssetTable::mime_type(const std::string& key) const {
  if (!entries_.contains(key)) return std::nullopt;
  // Only the suffix counts: "/app.js" is text/javascript, while "/app.json" falls through to
  // application/octet-stream.
  if (key.ends_with(".html")) return "text/html";
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

}  // namespace kivo_desktop::framework
