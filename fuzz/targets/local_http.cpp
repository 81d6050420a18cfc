// The local AI client's answer parser and chunk decoder. The first byte picks the form:
// 0 an answer as received, 1 a chunked body as the rest of an answer, 2 a well-formed chunked
// answer built from the input, which must decode to exactly the data it carries.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ai/http.h"
#include "common/check.h"
#include "common/text.h"
#include "sys/encoding.h"

namespace {

using namespace kivo_desktop;

std::string to_text(const ai::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }
std::span<const std::uint8_t> to_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The lossy decoding gives valid UTF-8, leaves valid text as it is, and judges validity as
// GLib does; its code points encode back to the same text.
void check_utf8(std::string_view text) {
  std::string lossy = sys::utf8_lossy(text);
  FUZZ_CHECK(kivo_fuzz::is_utf8(lossy));
  FUZZ_CHECK(sys::is_valid_utf8(text) == kivo_fuzz::is_utf8(text));
  if (sys::is_valid_utf8(text)) FUZZ_CHECK(lossy == text);
  std::string encoded;
  for (char32_t c : sys::decode_utf8_lossy(text)) sys::append_utf8(encoded, c);
  FUZZ_CHECK(encoded == lossy);
}

void as_received(std::string_view received) {
  auto body = ai::read_http_answer(to_bytes(received));
  if (!body) return;
  auto head_end = received.find("\r\n\r\n");
  FUZZ_CHECK(head_end != std::string_view::npos && body->size() <= received.size() - head_end - 4);
}

void as_chunks(std::string_view rest) {
  auto body = ai::decode_chunks(to_bytes(rest));
  if (body) FUZZ_CHECK(body->size() <= rest.size());
}

// Chunk sizes in any letter case, with leading zeros, a plus sign, blanks and extensions.
std::string size_line(FuzzedDataProvider& in, std::size_t size) {
  static constexpr std::array<const char*, 2> digits = {"0123456789abcdef", "0123456789ABCDEF"};
  const char* hex = digits[in.ConsumeBool()];
  std::string text;
  do {
    text.insert(text.begin(), hex[size % 16]);
    size /= 16;
  } while (size > 0);
  text.insert(0, in.ConsumeIntegralInRange(0, 3), '0');
  if (in.ConsumeBool()) text.insert(text.begin(), '+');
  if (in.ConsumeBool()) text = " \t" + text + " ";
  if (in.ConsumeBool()) {
    std::string extension = in.ConsumeRandomLengthString(8);
    std::erase_if(extension, [](char c) { return c == '\r' || c == '\n'; });
    text += ";" + extension;
  }
  return text + "\r\n";
}

void built(FuzzedDataProvider& in) {
  std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string data;
  for (int n = in.ConsumeIntegralInRange(0, 8); n > 0; --n) {
    std::string chunk = in.ConsumeRandomLengthString(40);
    if (chunk.empty()) continue;  // size 0 ends the body
    answer += size_line(in, chunk.size()) + chunk + "\r\n";
    data += chunk;
  }
  answer += "0\r\n\r\n";
  auto body = ai::read_http_answer(to_bytes(answer));
  FUZZ_CHECK(body && to_text(*body) == data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest = kivo_fuzz::as_text(data + 1, size - 1);
  check_utf8(rest);
  switch (data[0] % 3) {
    case 0: as_received(rest); break;
    case 1: as_chunks(rest); break;
    default: {
      FuzzedDataProvider in(data + 1, size - 1);
      built(in);
    }
  }
  return 0;
}
