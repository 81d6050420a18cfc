// The page-path rules, the header reader and the texts of the piece protocol's headers.
#include <gtest/gtest.h>

#include "workfolder/paths.h"
#include "workfolder/transfer.h"

namespace kivo_desktop::workfolder {
namespace {

struct PathCase {
  std::string page;
  std::optional<std::string> valid;  // none: "bad path"
};

// Concatenates s n times; n of 0 gives an empty string.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CheckRelPath, FollowsEveryRule) {
  const std::string c160 = repeat("a", 160);
  // 160 bytes but only 80 letters; since u80 + "a" (161 bytes, 81 letters) fails, the 160 limit on
  // one component counts bytes.
  const std::string u80 = repeat("\xC3\xBC", 80);  // 80 two-byte letters, 160 bytes
  // Six components and five separators: exactly 400 bytes.
  const std::string six = repeat(repeat("b", 66) + "/", 5) + repeat("b", 65);
  // Valid cases give the expected result: backslashes become "/", empty and "." components and a
  // trailing "/" are dropped, though a leading "./" fails. Device names fail with any case and
  // extension, but COM5, LPT4 and names only starting with CON pass.
  const PathCase cases[] = {
      // lengths and counts
      {"", std::nullopt},
      {six, six},
      {six + "x", std::nullopt},
      {"a/b/c/d/e/f", "a/b/c/d/e/f"},
      {"a/b/c/d/e/f/g", std::nullopt},
      {c160, c160},
      {c160 + "a", std::nullopt},
      {u80, u80},
      {u80 + "a", std::nullopt},
      // separators, "." and ".."
      {"a/b", "a/b"},
      {"a\\b", "a/b"},
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"a/b/", "a/b"},
      {"a/.", "a"},
      {"./a", std::nullopt},
      {".", std::nullopt},
      {"/", std::nullopt},
      {"//", std::nullopt},
      {"a/../b", std::nullopt},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      // roots and prefixes
      {"/a", std::nullopt},
      {"\\a", std::nullopt},
      {"C:", std::nullopt},
      {"C:a", std::nullopt},
      {"C:/a", std::nullopt},
      {"c:\\a", std::nullopt},
      {"//server/share/a", std::nullopt},
      {"\\\\server\\share\\a", std::nullopt},
      {"\\\\?\\C:\\a", std::nullopt},
      // dots and blanks at the ends
      {".git", std::nullopt},
      {"a/.git/b", std::nullopt},
      {"a.", std::nullopt},
      {"a ", std::nullopt},
      {" a", " a"},
      {"a\t", std::nullopt},
      {"a\xC2\xA0", "a\xC2\xA0"},  // other white space is not tested
      // forbidden and control characters
      {"a<b", std::nullopt},
      {"a>b", std::nullopt},
      {"a:b", std::nullopt},
      {"a\"b", std::nullopt},
      {"a|b", std::nullopt},
      {"a?b", std::nullopt},
      {"a*b", std::nullopt},
      {"a\tb", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"a\x7F"
       "b",
       std::nullopt},
      {"a\xC2\x80"
       "b",
       std::nullopt},
      {"a\xC2\x9F"
       "b",
       std::nullopt},
      {"#&=%;", "#&=%;"},
      {"\xC3\xBC.txt", "\xC3\xBC.txt"},
      {"a\xFF"
       "b",
       std::nullopt},  // not UTF-8
      // device names
      {"con", std::nullopt},
      {"Con.txt", std::nullopt},
      {"a/LPT3.tar.gz", std::nullopt},
      {"nul", std::nullopt},
      {"aux.x", std::nullopt},
      {"PRN", std::nullopt},
      {"com1", std::nullopt},
      {"COM5", "COM5"},
      {"LPT4", "LPT4"},
      {"CONIN$", "CONIN$"},
      {"console.txt", "console.txt"},
      {"a.con", "a.con"},
  };
  // value_or("bad path") makes a wrongly rejected path show as a text mismatch; ASSERT_FALSE stops
  // at the first bad path that passes and prints what it gave.
  for (const auto& c : cases) {
    auto r = check_rel_path(c.page);
    if (c.valid) {
      EXPECT_EQ(r.value_or("bad path"), *c.valid) << c.page;
    } else {
      ASSERT_FALSE(r) << c.page << " gave " << r.value_or("");
      EXPECT_EQ(r.error(), "bad path") << c.page;
    }
  }
}

TEST(HeaderText, OnlyPrintableAsciiAndTabCount) {
  // The cases show the name matched case-insensitively, tab and space accepted, and any byte above
  // 0x7E or below 0x20 other than tab making the value nullopt, just like an absent header.
  framework::CommandCall call;
  call.headers = {{"x-kivo-path", "a\tb ~"},   {"x-kivo-at", ""},     {"x-kivo-at", "5"},
                  {"x-kivo-last", "\xC3\xBC"}, {"x-kivo-n", "a\x7F"}, {"x-kivo-o", "a\x1F"}};
  EXPECT_EQ(header_text(call, "X-Kivo-Path"), "a\tb ~");
  EXPECT_EQ(header_text(call, "x-kivo-at"), "");  // the first value counts, empty is text
  EXPECT_EQ(header_text(call, "x-kivo-last"), std::nullopt);
  EXPECT_EQ(header_text(call, "x-kivo-n"), std::nullopt);
  EXPECT_EQ(header_text(call, "x-kivo-o"), std::nullopt);
  EXPECT_EQ(header_text(call, "x-kivo-missing"), std::nullopt);
}

TEST(ParseDecimalU64, PlainDigitsWithOptionalPlus) {
  // Only an optional single "+" and decimal digits are accepted, leading zeros included, up to
  // UINT64_MAX; one more than that overflows and fails, as do a sign of "-", blanks, exponents and
  // hex.
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"+7", 7},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"-0", {}},
      {"7x", {}},
      {"", {}},
      {"+", {}},
      {" 7", {}},
      {"7 ", {}},
      {"++7", {}},
      {"18446744073709551616", {}},
      {"99999999999999999999", {}},
      {"1e3", {}},
      {"0x10", {}},
  };
  // Streaming the text names the failing input in the test output.
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_decimal_u64(text), want) << text;
}

TEST(DecodeFormValue, AsOneFormPair) {
  // "+" becomes a space, "&" ends the value while "=" is kept, broken percent escapes such as
  // "100%" or "%zz" stay as written, and a byte that is not valid UTF-8 such as %FF becomes
  // U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {"sub%2Fdir%2Fa%20b.txt", "sub/dir/a b.txt"},
      {"a+b.txt", "a b.txt"},
      {"a%2Bb.txt", "a+b.txt"},
      {"x.txt&y", "x.txt"},
      {"a=b.txt", "a=b.txt"},
      {"%26%3d%3D", "&=="},
      {"100%", "100%"},
      {"%zz%4", "%zz%4"},
      {"%C3%BC", "\xC3\xBC"},
      {"%FF.txt", "\xEF\xBF\xBD.txt"},
      {"&a", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_form_value(in), out) << in;
}

}  // namespace
}  // namespace kivo_desktop::workfolder
