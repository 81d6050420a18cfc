// UTF-8 decoding with replacements, encoding, and hexadecimal digits.
#include "sys/encoding.h"

#include <gtest/gtest.h>

namespace {
using namespace kivo_desktop::sys;

// The UTF-8 form of U+FFFD, the replacement character.
constexpr std::string_view fffd = "\xEF\xBF\xBD";

struct Utf8Case {
  std::string in;
  std::string lossy;  // what utf8_lossy makes of it
  // What decode_utf8_lossy yields, one U+FFFD for each replacement in lossy.
  std::u32string decoded;
};

// Every ill-formed part becomes one replacement. A cut-short sequence counts as one part, while an
// over-long form, a surrogate or a value past the range gives one replacement per byte.
TEST(Utf8, EachIllFormedPartIsOneReplacement) {
  const std::string r(fffd);
  const Utf8Case cases[] = {
      {"plain", "plain", U"plain"},
      {"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80",
       U"\u00fc\u20ac\U0001F600"},
      {std::string(fffd), std::string(fffd), U"\uFFFD"},  // a replacement character itself is text
      {"a\x80"
       "b",
       "a" + r + "b", U"a\uFFFDb"},
      {"\xE2\x82", r, U"\uFFFD"},  // cut short: one replacement
      {"a\xE2\x82z\xFF", "a" + r + "z" + r, U"a\uFFFDz\uFFFD"},  // the ASCII after it survives
      {"\xC0\xAF", r + r, U"\uFFFD\uFFFD"},  // over-long form
      {"\xE0\x80\x80", r + r + r, U"\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\x80", r + r + r, U"\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r, U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xF5\x80", r + r, U"\uFFFD\uFFFD"},
      {"\xF0\x9F\x98", r, U"\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
    EXPECT_EQ(decode_utf8_lossy(c.in), c.decoded) << c.in;
    // Input counts as valid exactly when lossy conversion leaves it unchanged, so a replacement
    // character already in the input is valid.
    EXPECT_EQ(is_valid_utf8(c.in), c.lossy == c.in) << c.in;
  }
}

// One code point of each UTF-8 length from one to four bytes, up to U+10FFFF, is encoded and then
// decoded back unchanged.
TEST(Utf8, EncodesEachLength) {
  std::string out;
  for (char32_t c : {U'a', U'\u00fc', U'\u20ac', U'\U0001F600', U'\U0010FFFF'}) append_utf8(out, c);
  EXPECT_EQ(out, "a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
  EXPECT_EQ(decode_utf8_lossy(out), U"a\u00fc\u20ac\U0001F600\U0010FFFF");
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  const std::pair<std::u32string_view, std::u32string_view> cases[] = {
      {U"\u3000\u0085 x y\u2029\t", U"x y"},
      {U"\u00a0\u2003", U""},
      {U"\u200bx\u200b", U"\u200bx\u200b"},  // no White_Space
      {U"\u2028\u00e9\u1680", U"\u00e9"},
  };
  // Each case is also re-encoded with append_utf8 and trimmed as bytes, so the code-point and
  // UTF-8 versions of trim_white_space must agree.
  for (auto [in, out] : cases) {
    EXPECT_EQ(trim_white_space(in), out);
    std::string utf8_in, utf8_out;
    for (char32_t c : in) append_utf8(utf8_in, c);
    for (char32_t c : out) append_utf8(utf8_out, c);
    EXPECT_EQ(trim_white_space(std::string_view(utf8_in)), utf8_out);
  }
  // Broken bytes are no white space and stay.
  EXPECT_EQ(trim_white_space(std::string_view(" \x80x\xE2\x80 ")), "\x80x\xE2\x80");
}

// Only 0-9, a-f and A-F have values. The characters just outside each of those ranges give -1.
TEST(Hex, DigitValues) {
  const std::pair<char32_t, int>
      cases[] =
          {
              {U'0', 0},  {U'9', 9},  {U'a', 10},      {U'f', 15}, {U'A', 10},
              {U'F', 15}, {U'/', -1}, {U':', -1},      {U'@', -1}, {U'G', -1},
              {U'`', -1}, {U'g', -1}, {U'\uFF10', -1},  // a full-width digit is no hexadecimal
                                                        // digit
          };
  for (auto [c, value] : cases) EXPECT_EQ(hex_digit_value(c), value) << static_cast<unsigned>(c);
  // A plain char argument converts to char32_t and gives the same value.
  EXPECT_EQ(hex_digit_value('b'), 11);
}

}  // namespace
