/*
 * Checks the typed argument readers over a command call's JSON payload: arg_u64 takes only
 * non-negative integers that fit in 64 bits, arg_index treats a missing or null key as zero,
 * arg_text demands a string, and a bytes payload fails every keyed read. Each failure message
 * begins with the argument's key and the command's name, which call_with always sets to kivo_read.
 */
#include "framework/args.h"

#include <gtest/gtest.h>

#include <optional>

namespace kivo_desktop::framework {
namespace {

// Builds a call named kivo_read whose payload is the parsed JSON text, so every expected message
// below names that command.
CommandCall call_with(const char* json_args) {
  CommandCall c;
  c.name = "kivo_read";
  c.payload = nlohmann::json::parse(json_args);
  return c;
}

struct U64Case {
  const char* args;
  std::optional<std::uint64_t> value;  // none: fails
  // Exact expected text, or nullptr where only the common prefix is checked.
  const char* error;
};

TEST(Args, ReadsUnsignedNumbersAndRefusesEverythingElse) {
  const U64Case cases[] = {
      {R"({"at": 0})", 0, ""},
      {R"({"at": 18446744073709551615})", 18446744073709551615ull, ""},
      {R"({"at": "5"})", std::nullopt,
       "invalid args `at` for command `kivo_read`: invalid type: string \"5\", expected u64"},
      {R"({"at": -1})", std::nullopt,
       "invalid args `at` for command `kivo_read`: invalid value: integer `-1`, expected u64"},
      {R"({"at": 1.5})", std::nullopt,
       "invalid args `at` for command `kivo_read`: invalid type: floating point `1.5`, expected "
       "u64"},
      {R"({"at": 18446744073709551616})", std::nullopt, nullptr},
      {R"({"at": null})", std::nullopt,
       "invalid args `at` for command `kivo_read`: invalid type: null, expected u64"},
      {R"({"at": true})", std::nullopt, nullptr},
      {R"({})", std::nullopt,
       "invalid args `at` for command `kivo_read`: command kivo_read missing required key at"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = arg_u64(call_with(c.args), "at");
    // A present value means the read must succeed with exactly that number; otherwise the read
    // must fail.
    if (c.value) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r.has_value());
      // The nullptr cases, such as 18446744073709551616 (one past the largest u64) and true, are
      // checked only for the prefix below.
      if (c.error) {
        EXPECT_EQ(r.error(), c.error);
      }
      EXPECT_TRUE(r.error().starts_with("invalid args `at` for command `kivo_read`: "))
          << r.error();
    }
  }
}

TEST(Args, IndexIsZeroWhenAbsentOrNull) {
  // Absent, null and 0 all give 0; only a present non-null value is read as a number.
  for (const char* args : {R"({})", R"({"n": null})", R"({"n": 0})"}) {
    auto r = arg_index(call_with(args), "n");
    ASSERT_TRUE(r.has_value()) << args;
    EXPECT_EQ(*r, 0u);
  }
  EXPECT_EQ(*arg_index(call_with(R"({"n": 7})"), "n"), 7u);
  // A negative number and a numeric string both fail rather than defaulting to zero.
  EXPECT_FALSE(arg_index(call_with(R"({"n": -2})"), "n").has_value());
  EXPECT_FALSE(arg_index(call_with(R"({"n": "1"})"), "n").has_value());
}

TEST(Args, TextMustBeAString) {
  EXPECT_EQ(*arg_text(call_with(R"({"path": "a/b"})"), "path"), "a/b");
  EXPECT_EQ(
      arg_text(call_with(R"({"path": 5})"), "path").error(),
      "invalid args `path` for command `kivo_read`: invalid type: integer `5`, expected a string");
}

// A raw body has no keys, so keyed readers fail with a message that names the bytes payload.
TEST(Args, RawBodyFailsEveryKeyedArgument) {
  CommandCall c;
  c.name = "kivo_list";
  c.payload = Bytes{1, 2, 3};
  const std::string want =
      "invalid args `dir` for command `kivo_list`: command kivo_list expected a value for key dir "
      "but the IPC call used a bytes payload";
  EXPECT_EQ(arg_text(c, "dir").error(), want);
  // arg_index fails here too, unlike the absent-key case that gives zero.
  EXPECT_FALSE(arg_index(c, "dir").has_value());
}

}  // namespace
}  // namespace kivo_desktop::framework
