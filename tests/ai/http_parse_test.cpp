// The loopback client's answer rules: status word, chunk rules, fixed texts; and the request head.
#include <gtest/gtest.h>

#include "ai/http.h"
#include "sys/encoding.h"

namespace {
using namespace kivo_desktop;

// Copies the text into bytes; text turns bytes back into a string so each case compares strings.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string text(const ai::Bytes& b) { return {b.begin(), b.end()}; }

struct AnswerCase {
  const char* what;
  std::string received;
  bool ok;
  std::string expected;  // the body, or the error text
};

TEST(HttpAnswer, StatusHeadAndBodyRules) {
  // Head for the chunked rows. A size line is hex with at most one plus sign, optional white space
  // and an extension after a semicolon that is dropped. After the data, the next two bytes are
  // skipped whatever they are: in "2, abXY1, c, 0" the XY goes, 1 reads as a size and c follows,
  // giving abc. A size of 0 ends decoding. A chunk longer than what is left is dropped, and a rest
  // without a line end ends decoding. A size above 2^64-1 is a bad chunk.
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The status is the second word after any white space, Unicode spaces included. It is read as a
  // decimal with an optional plus sign and leading zeros, and must fit 0 to 65535; otherwise it
  // gives no status. A head without its blank line gives no answer. Status 200 returns the body
  // whole, whatever Content-Length says. The rows for 0, 404 and 65535 fail as engine plus the
  // number. A bad chunk is reported ahead of a failing status. Chunked decoding needs that header
  // value alone, in any case, after a single blank.
  const AnswerCase cases[] = {
      {"empty answer", "", false, "no answer"},
      {"head without blank line", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", false, "no answer"},
      {"plain body, length not consulted", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nhello",
       true, "hello"},
      {"protocol word ignored", "NONSENSE 200 fine\r\n\r\nx", true, "x"},
      {"plus sign and leading zeros", "HTTP/1.1 +00200 OK\r\n\r\nx", true, "x"},
      {"leading and unicode white space", " \tHTTP/1.1\u00a0\u2003200\r\n\r\nx", true, "x"},
      {"only protocol and reason", "HTTP/1.1 OK\r\n\r\n", false, "no status"},
      {"only one word", "HTTP/1.1\r\n\r\n", false, "no status"},
      {"status too large", "HTTP/1.1 65536 X\r\n\r\n", false, "no status"},
      {"lone plus", "HTTP/1.1 + X\r\n\r\n", false, "no status"},
      {"minus", "HTTP/1.1 -200 X\r\n\r\n", false, "no status"},
      {"largest status", "HTTP/1.1 65535 X\r\n\r\nbody", false, "engine 65535"},
      {"status 404 with valid body", "HTTP/1.1 404 Not Found\r\n\r\nmissing", false, "engine 404"},
      {"status 0", "HTTP/1.1 0 X\r\n\r\n", false, "engine 0"},
      {"invalid UTF-8 in head", "HTTP/1.1 200 \xff\xfe\r\nX: \xe2\x80\r\n\r\nok", true, "ok"},
      {"chunked, any letter case",
       "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true, "abc"},
      {"another coding first: taken unchanged",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true,
       "3\r\nabc\r\n0\r\n\r\n"},
      {"two blanks after the colon: taken unchanged",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding:  chunked\r\n\r\n3\r\nabc\r\n", true, "3\r\nabc\r\n"},
      {"extension dropped: 0x1a bytes",
       chunked + "1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n", true,
       "abcdefghijklmnopqrstuvwxyz"},
      {"size 0 ends, whatever follows", chunked + "2\r\nab\r\n0\r\nzz\r\n5\r\nnever\r\n", true,
       "ab"},
      {"cut-off chunk dropped", chunked + "2\r\nab\r\n10\r\nshort", true, "ab"},
      {"data without its line end kept", chunked + "2\r\nab", true, "ab"},
      {"bytes after data skipped whatever they are", chunked + "2\r\nabXY1\r\nc\r\n0\r\n\r\n", true,
       "abc"},
      {"plus, upper case hex, white space", chunked + " +A \r\n0123456789\r\n0\r\n\r\n", true,
       "0123456789"},
      {"no line end in the rest", chunked + "abc", true, ""},
      {"single byte rest", chunked + "5", true, ""},
      {"size line not hex", chunked + "zz\r\nabc\r\n", false, "bad chunk"},
      {"empty size line", chunked + "\r\nabc\r\n", false, "bad chunk"},
      {"size of only an extension", chunked + ";x\r\nabc\r\n", false, "bad chunk"},
      {"lone plus size", chunked + "+\r\n", false, "bad chunk"},
      {"lone minus size", chunked + "-\r\n", false, "bad chunk"},
      {"two plus signs", chunked + "++1\r\na\r\n", false, "bad chunk"},
      {"size of 2^64", chunked + "10000000000000000\r\n", false, "bad chunk"},
      {"size 2^64-1 is cut off, not bad", chunked + "ffffffffffffffff\r\nab", true, ""},
      {"bad chunk wins over the status",
       "HTTP/1.1 404 X\r\ntransfer-encoding: chunked\r\n\r\nqq\r\n", false, "bad chunk"},
      {"valid chunks with status 404",
       "HTTP/1.1 404 X\r\ntransfer-encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", false,
       "engine 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = ai::read_http_answer(bytes(c.received));
    // If the outcome is wrong, the message shows what came back, body or error, before any
    // comparison reads the other side.
    ASSERT_EQ(r.has_value(), c.ok) << (r ? text(*r) : r.error());
    if (c.ok)
      EXPECT_EQ(text(*r), c.expected);
    else
      EXPECT_EQ(r.error(), c.expected);
  }
}

TEST(HttpAnswer, RequestHeadCarriesAllFiveHeaderLines) {
  // The five header lines come in a fixed order. The key follows Bearer as given, and
  // Content-Length is the number passed, not a measured body.
  EXPECT_EQ(ai::request_head("GET", "/health", "00ff", 0),
            "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer 00ff\r\n"
            "Content-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace
