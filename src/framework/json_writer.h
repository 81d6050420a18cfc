#pragma once
// The hand-written JSON of command answers: compact, fixed key order, no tree.
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo_desktop::framework {

// Appends text as a JSON string: quote and backslash escaped, \b \t \n \f \r, other control
// bytes as \u00xx; every other byte (UTF-8 included) copied unchanged.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

class JsonWriter {
 public:
  JsonWriter() { out_.reserve(128); }

  JsonWriter& begin_object() { return open('{'); }
  JsonWriter& end_object() { return close('}'); }
  JsonWriter& begin_array() { return open('['); }
  JsonWriter& end_array() { return close(']'); }
  JsonWriter& key(std::string_view k);

  JsonWriter& value(std::string_view s);
  JsonWriter& value(const char* s) { return value(std::string_view(s)); }
  JsonWriter& value(const std::string& s) { return value(std::string_view(s)); }
  JsonWriter& value(bool b);
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  JsonWriter& value(T n) {
    return number(static_cast<std::uint64_t>(n));
  }
  JsonWriter& null();

  std::string take() { return std::move(out_); }
  const std::string& text() const { return out_; }

 private:
  JsonWriter& open(char c);
  JsonWriter& close(char c);
  JsonWriter& number(std::uint64_t n);
  void separate();

  std::string out_;
  std::vector<bool> first_;  // per open container: no member written yet
  bool after_key_ = false;
};

}  // namespace kivo_desktop::framework
