/*
 * Checks json_string's escaping and the compact text JsonWriter builds from chained calls.
 */
#include "framework/json_writer.h"

#include <gtest/gtest.h>

namespace kivo_desktop::framework {
namespace {

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {std::string("\"\\\t\x01", 4), R"("\"\\\t\u0001")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\x1f\x7f", 2), "\"\\u001f\x7f\""},
      {"a/b", R"("a/b")"},
      {"Gr\u00fc\u00dfe \u6807\u9ad8", "\"Gr\u00fc\u00dfe \u6807\u9ad8\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out);
}

// The writer adds commas and colons itself, so calls chain in document order with no whitespace,
// and take returns the text.
TEST(JsonWriter, WritesCompactValuesInCallOrder) {
  JsonWriter w;
  w.begin_object().key("name").value("a.pdf").key("size").value(std::uint64_t{42}).key("list");
  w.begin_array().value(1u).value(true).null().begin_object().end_object().end_array();
  w.key("empty").begin_array().end_array().end_object();
  EXPECT_EQ(w.take(), R"({"name":"a.pdf","size":42,"list":[1,true,null,{}],"empty":[]})");

  // A bare top-level value needs no object, and the largest uint64 prints in full.
  JsonWriter n;
  n.value(std::uint64_t{18446744073709551615ull});
  EXPECT_EQ(n.take(), "18446744073709551615");
}

}  // namespace
}  // namespace kivo_desktop::framework
