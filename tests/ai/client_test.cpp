// The loopback client against real sockets: what it sends, and each way an exchange fails.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ai/http.h"
#include "aiget/pack_server.h"
#include "listeners.h"

namespace {
using namespace kivo_desktop;

// A server that answers every request with these bytes, or holds it unanswered.
std::unique_ptr<kivo_test::PackServer> canned(std::optional<std::string> reply) {
  // An empty optional makes the route hold the connection unanswered. Any string, even an empty
  // one, is sent as the reply, so canned("") answers with no bytes and then closes.
  auto server = std::make_unique<kivo_test::PackServer>();
  kivo_test::Route route;
  route.raw = std::move(reply);
  route.hold = !route.raw;
  server->set("*", std::move(route));
  return server;
}

// Views the same bytes as unsigned without copying, so the span is valid only while the viewed
// text lives; the literals passed here last for the whole program.
std::span<const std::uint8_t> span_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string text(const ai::Bytes& b) { return {b.begin(), b.end()}; }

TEST(LoopbackClient, SendsHeadAndBodyAndReadsUntilClose) {
  // The reply is chunked, so the client must decode 5, hello, 0 down to the five body bytes hello
  // rather than return the raw stream.
  auto server =
      canned("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  auto r = ai::local_http_request(server->port(), "k3y", "POST", "/v1/chat/completions",
                                  span_of(R"({"a":1})"), 5);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(text(*r), "hello");
  ASSERT_EQ(server->requests().size(), 1u);
  // The received request must equal request_head byte for byte, with length 7 for the seven-byte
  // body {"a":1}, followed directly by that body.
  EXPECT_EQ(server->requests()[0].text,
            ai::request_head("POST", "/v1/chat/completions", "k3y", 7) + R"({"a":1})");
}

TEST(LoopbackClient, FailureTexts) {
  {
    // A status of 503 fails as engine 503 even though a complete two-byte body follows it.
    auto server = canned("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(ai::local_http_request(server->port(), "k", "GET", "/health", {}, 5).error(),
              "engine 503");
  }
  {
    auto closes_at_once = canned("");
    EXPECT_EQ(ai::local_http_request(closes_at_once->port(), "k", "GET", "/health", {}, 5).error(),
              "no answer");
  }
  {
    // Bound but not listening, so the connect fails at once and the system's error text with its
    // number comes back unchanged.
    kivo_test::RefusingPort nobody_listens;
    EXPECT_EQ(ai::local_http_request(nobody_listens.port(), "k", "GET", "/health", {}, 5).error(),
              "Connection refused (os error 111)");
  }
  {
    auto never_answers = canned(std::nullopt);
    auto t0 = std::chrono::steady_clock::now();
    // The held connection never answers. With a limit of 1 the read fails with the system's text
    // after at least 900 ms, leaving slack below one second for timer rounding.
    auto r = ai::local_http_request(never_answers->port(), "k", "GET", "/health", {}, 1);
    EXPECT_EQ(r.error(), "Resource temporarily unavailable (os error 11)");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  }
}

TEST(LoopbackClient, ConnectGivesUpAfterTwoSeconds) {
  kivo_test::FullListener full;
  auto t0 = std::chrono::steady_clock::now();
  // The limit passed is 5, yet the connect gives up near two seconds, so connecting has its own
  // shorter limit; 1900 ms allows for rounding.
  auto r = ai::local_http_request(full.port(), "k", "GET", "/health", {}, 5);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.error(), "connection timed out");
  EXPECT_GE(took, std::chrono::milliseconds(1900));
}

}  // namespace
