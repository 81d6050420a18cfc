/*
 * Builds and reads the single HTTP/1.1 exchange with the local AI server. local_http_request opens
 * a loopback connection, sends the head made by request_head and then the body, and reads until
 * the server closes. It hands every byte it received to read_http_answer. That function splits the
 * head from the body, takes the status from the head's second word and undoes chunked coding
 * through decode_chunks. Only status 200 gives back the body; any other status becomes an error
 * naming the number.
 */
#include "ai/http.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/text.h"
#include "sys/encoding.h"
#include "sys/loopback.h"
#include "sys/unicode.h"

namespace kivo_desktop::ai {
namespace {

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::size_t find(std::string_view hay, std::string_view needle) { return hay.find(needle); }

// A decimal status from 0 to 65535; one leading "+" and leading zeros allowed.
std::optional<std::uint16_t> parse_status(std::u32string_view word) {
  // Example: "+0200" loses its plus and reads as 200, while "+" alone becomes empty and is
  // refused.
  if (!word.empty() && word.front() == U'+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char32_t c : word) {
    if (c < U'0' || c > U'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - U'0');
    // Checked after every digit, so a long run of digits stops before the 32-bit value can
    // overflow; "65536" already fails here.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// The second word of the head, words being separated by runs of white space.
std::optional<std::u32string_view> second_word(std::u32string_view head) {
  // Both lambdas shrink `head` in place, so each call goes on where the last one stopped.
  auto skip_space = [&] {
    while (!head.empty() && sys::is_white_space(head.front())) head.remove_prefix(1);
  };
  auto take_word = [&] {
    std::size_t n = 0;
    while (n < head.size() && !sys::is_white_space(head[n])) ++n;
    auto w = head.substr(0, n);
    head.remove_prefix(n);
    return w;
  };
  skip_space();
  if (head.empty()) return std::nullopt;
  take_word();
  skip_space();
  // A head with only one word has no status, which the caller reports as "no status".
  if (head.empty()) return std::nullopt;
  return take_word();
}

// A chunk size in hexadecimal, below 2^64; one leading "+" allowed.
std::optional<std::uint64_t> parse_chunk_size(std::u32string_view text) {
  if (!text.empty() && text.front() == U'+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char32_t c : text) {
    // Anything that is not a hex digit gives a negative value and rejects the whole size.
    int digit = sys::hex_digit_value(c);
    if (digit < 0) return std::nullopt;
    // A value above UINT64_MAX >> 4 already uses its top four bits, so the shift would lose them;
    // a seventeenth significant digit fails here.
    if (value > (UINT64_MAX >> 4)) return std::nullopt;
    value = (value << 4) | static_cast<unsigned>(digit);
  }
  return value;
}

}  // namespace

std::string request_head(std::string_view method, std::string_view path, std::string_view key,
                         std::size_t body_length) {
  // Connection: close makes the server end the connection after its answer, which lets the client
  // simply read until close.
  return fmt(
      "{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {}\r\n"
      "Content-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
      method, path, key, body_length);
}

Result<Bytes> decode_chunks(std::span<const std::uint8_t> rest) {
  Bytes body;
  while (rest.size() >= 2) {
    // Example: the size line "1a;ext" is cut at ';' and trimmed to "1a", so 26 data bytes follow
    // its CRLF.
    auto line_end = find(as_text(rest), "\r\n");
    // A size line without its CRLF means the answer was cut off, and the data gathered so far is
    // kept.
    if (line_end == std::string_view::npos) break;
    auto line = sys::decode_utf8_lossy(as_text(rest.first(line_end)));
    std::u32string_view size_text = line;
    size_text = size_text.substr(0, size_text.find(U';'));
    size_text = sys::trim_white_space(size_text);
    auto size = parse_chunk_size(size_text);
    if (!size) return fail("bad chunk");
    auto after = rest.subspan(line_end + 2);
    // A zero size marks the last chunk, and any trailers are left unread. A size larger than the
    // bytes at hand is a cut-off chunk and is dropped whole.
    if (*size == 0 || *size > after.size()) break;
    auto n = static_cast<std::size_t>(*size);
    body.insert(body.end(), after.begin(), after.begin() + static_cast<std::ptrdiff_t>(n));
    if (after.size() - n < 2) break;
    // The two bytes after the data are skipped, whatever they are.
    rest = after.subspan(n + 2);
  }
  return body;
}

Result<Bytes> read_http_answer(std::span<const std::uint8_t> received) {
  // The first blank line ends the head; without one, the server closed before sending a complete
  // head.
  auto head_end = find(as_text(received), "\r\n\r\n");
  if (head_end == std::string_view::npos) return fail("no answer");
  std::string head(as_text(received.first(head_end)));
  // Lower-casing only ASCII letters lets the header search below match any letter case.
  std::transform(head.begin(), head.end(), head.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  auto decoded = sys::decode_utf8_lossy(head);
  auto word = second_word(decoded);
  // Example: "HTTP/1.1 404 Not Found" gives the word "404" and status 404.
  auto status = word ? parse_status(*word) : std::nullopt;
  if (!status) return fail("no status");
  auto rest = received.subspan(head_end + 4);
  Bytes body;
  // Invalid UTF-8 never swallows ASCII, so the raw lower-cased head gives the same answer.
  if (head.find("transfer-encoding: chunked") != std::string::npos) {
    // The body is decoded before the status is checked, so a bad chunk is reported as "bad chunk"
    // even when the status is not 200.
    auto decoded_body = decode_chunks(rest);
    if (!decoded_body) return fail(decoded_body.error());
    body = std::move(*decoded_body);
  } else {
    body.assign(rest.begin(), rest.end());
  }
  if (*status != 200) return fail(fmt("engine {}", *status));
  return body;
}

Result<Bytes> local_http_request(std::uint16_t port, std::string_view key, std::string_view method,
                                 std::string_view path, std::span<const std::uint8_t> body,
                                 unsigned timeout_seconds) {
  auto connected = sys::LoopbackConnection::connect(port, connect_limit);
  if (!connected) return fail(connected.error());
  // An error from the system and a connect left unanswered within connect_limit are reported
  // apart.
  if (!*connected) return fail("connection timed out");
  auto& conn = **connected;
  // The limit holds for each receive, so an answer that keeps arriving slowly may take longer than
  // it in total.
  if (auto r = conn.set_receive_timeout(std::chrono::seconds(timeout_seconds)); !r)
    return fail(r.error());
  auto head = request_head(method, path, key, body.size());
  if (auto r = conn.send_all({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()}); !r)
    return fail(r.error());
  if (auto r = conn.send_all(body); !r) return fail(r.error());
  auto received = conn.receive_until_close();
  if (!received) return fail(received.error());
  return read_http_answer(*received);
}

}  // namespace kivo_desktop::ai
