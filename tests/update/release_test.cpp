// The updater's parsers and rules, table by table.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "update/http.h"
#include "update/release.h"
#include "update/steps.h"
#include "update/update_service.h"

namespace kivo_desktop::update {
namespace {

// Every occurrence of each placeholder is replaced. The expected strings show linux and x86_64 for
// target and arch. The version goes in unchanged, pre-release and build parts included.
TEST(Endpoint, FillsEveryPlaceholder) {
  EXPECT_EQ(
      fill_endpoint("https://h/api/desktop/update/{{target}}-review/{{arch}}/{{current_version}}",
                    "1.0.0-beta.1+b7"),
      "https://h/api/desktop/update/linux-review/x86_64/1.0.0-beta.1+b7");
  EXPECT_EQ(fill_endpoint("https://h/{{arch}}/{{arch}}?v={{current_version}}", "2.0.0"),
            "https://h/x86_64/x86_64?v=2.0.0");
}

TEST(Endpoint, OnlyHttpsUnlessALocalServiceIsAllowed) {
  struct Case {
    const char* url;
    bool product, local;
  } cases[] = {
      {"https://kivo.example/api", true, true},
      {"HTTPS://kivo.example/api", true, true},
      {"http://kivo.example/api", false, false},
      {"http://127.0.0.1:8080/u", false, true},
      {"http://127.0.0.1/u", false, true},
      {"http://localhost:8080/u", false, false},
      {"http://127.0.0.1.kivo.example/u", false, false},
      {"http://127.0.0.2/u", false, false},
      {"ftp://127.0.0.1/u", false, false},
      {"file:///etc/passwd", false, false},
      {"not a url", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bool(check_address(c.url, Transport::https_only)), c.product) << c.url;
    EXPECT_EQ(bool(check_address(c.url, Transport::local_http_too)), c.local) << c.url;
  }
  EXPECT_EQ(check_address("http://kivo.example/x", Transport::https_only).error(),
            "The update address http://kivo.example/x is refused: only https is allowed");
}

// Surrounding whitespace and one leading plus are accepted; a plus with no digits is refused.
// Anything else must be decimal digits only. One past UINT64_MAX is refused rather than wrapped to
// 0.
TEST(ContentLength, DecimalThatFitsOnly) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"0", 0},
      {" 1234\r\n", 1234},
      {"+17", 17},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.size) << c.value;
}

// Members may come in any order and with escapes. notes and signature may be missing or null, and
// then read as empty strings.
TEST(ReleaseDescription, ReadsItsMembers) {
  auto r = parse_release(
      R"({"version":"2.1.0","notes":"Faster \"splits\"","pub_date":"2026-12-01T10:00:00Z","url":"https://x/i","signature":"c2ln"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, "2.1.0");
  EXPECT_EQ(r->notes, "Faster \"splits\"");
  EXPECT_EQ(r->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(r->url, "https://x/i");
  EXPECT_EQ(r->signature, "c2ln");

  auto bare = parse_release(R"({"version":"2.1.0","url":"https://x/i","notes":null})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->notes, "");
  EXPECT_EQ(bare->signature, "");

  // Empty or non-object text, a missing or non-string version or url, and a notes member that is
  // neither string nor null all fail the whole parse.
  for (const char* bad :
       {"", "[]", "{", R"({"url":"https://x"})", R"({"version":"2.0.0"})",
        R"({"version":2,"url":"https://x"})", R"({"version":"2.0.0","url":"u","notes":5})"})
    EXPECT_FALSE(parse_release(bad)) << bad;
}

// A reason phrase is added only for codes that have a standard one. 306, 418, 499 and 599 come
// back as the bare number.
TEST(StatusText, StandardPhrasesOnly) {
  struct Case {
    long status;
    const char* text;
  } cases[] = {
      {200, "200 OK"},
      {308, "308 Permanent Redirect"},
      {404, "404 Not Found"},
      {405, "405 Method Not Allowed"},
      {413, "413 Content Too Large"},
      {416, "416 Range Not Satisfiable"},
      {421, "421 Misdirected Request"},
      {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"},
      {505, "505 HTTP Version Not Supported"},
      {511, "511 Network Authentication Required"},
      {306, "306"},  // unused in the registry
      {418, "418"},
      {499, "499"},
      {599, "599"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(HttpHead{c.status, std::nullopt}), c.text);
}

// A real transfer from a local service whose sink throws: the exception ends the transfer as
// its error instead of unwinding through libcurl.
TEST(HttpGet, WhatTheSinkThrowsBecomesTheTransfersError) {
  // The 300,000-byte installer reaches the sink in more than one piece, so the sink can accept the
  // first piece and throw on the second.
  kivo_test::UpdateService service;
  service.installer(std::string(300'000, 'x'), true);
  struct Case {
    std::function<void()> thrower;
    const char* error;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, "There is not enough memory for the update"},
      {[] { throw std::runtime_error("disk"); }, "The update could not be received"},
  };
  // std::bad_alloc maps to the memory text and any other exception to the generic receive text.
  // pieces staying at 2 shows that no piece was delivered after the throw.
  for (const auto& c : cases) {
    int pieces = 0;
    auto sink = [&](std::span<const std::uint8_t>, const HttpHead&) -> Result<void> {
      if (++pieces == 2) c.thrower();
      return {};
    };
    // r starts as a failure, so a call that never assigned it cannot pass as a success.
    Result<HttpHead> r = fail("not run");
    EXPECT_NO_THROW(
        r = http_get(service.installer_url(), Transport::local_http_too, HttpLimits{}, sink));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(pieces, 2);
  }
}

// With a size, the value is the floored percentage of downloaded over size, capped at 100. Without
// a size, or with a size of 0, it is whole mebibytes, floored. Example: 999 of 1000 gives 99, 1500
// of 1000 gives 100, and 3 MiB plus 5 bytes gives 3. Half of UINT64_MAX gives 49, so the result
// stays exact at the top of the range.
TEST(Progress, PercentWithASizeElseWholeMebibytes) {
  struct Case {
    std::uint64_t downloaded;
    std::optional<std::uint64_t> size;
    ProgressNumber expected;
  } cases[] = {
      {1, 1000, {0, true}},
      {9, 1000, {0, true}},
      {10, 1000, {1, true}},
      {999, 1000, {99, true}},
      {1000, 1000, {100, true}},
      {1500, 1000, {100, true}},  // a server that sends more than it announced
      {UINT64_MAX, UINT64_MAX, {100, true}},
      {UINT64_MAX / 2, UINT64_MAX, {49, true}},
      {5, 0, {0, false}},  // a size of 0 counts as none
      {1'048'575, std::nullopt, {0, false}},
      {1'048'576, std::nullopt, {1, false}},
      {3 * 1'048'576 + 5, std::nullopt, {3, false}},
  };
  for (const auto& c : cases) {
    auto n = progress_number(c.downloaded, c.size);
    EXPECT_EQ(n.value, c.expected.value) << c.downloaded;
    EXPECT_EQ(n.percent, c.expected.percent) << c.downloaded;
  }
}

}  // namespace
}  // namespace kivo_desktop::update
