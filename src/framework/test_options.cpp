/*
 * Reads the driver's name=value lines into a sorted map and looks them up on the app. The numeric
 * lookup accepts only a whole decimal number at or above a minimum.
 */
#include "framework/test_options.h"

#include <algorithm>
#include <charconv>

namespace kivo_desktop::framework {

std::map<std::string, std::string> parse_test_options(std::string_view text) {
  std::map<std::string, std::string> options;
  while (!text.empty()) {
    auto line = text.substr(0, text.find('\n'));
    // The min keeps the last line, which has no newline, from stepping past the end.
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    if (auto eq = line.find('='); eq != std::string_view::npos)
      options.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return options;
}

std::optional<std::string> test_option(const App& app, std::string_view name) {
  const auto& options = app.test_options();
  auto it = options.find(std::string(name));
  if (it == options.end()) return std::nullopt;
  return it->second;
}

std::optional<long long> test_option_number(const App& app, std::string_view name, long long min) {
  auto text = test_option(app, name);
  if (!text) return std::nullopt;
  long long n = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  // "12x", "+5", an empty value, or 3 with min 5 all give none.
  if (ec != std::errc() || end != text->data() + text->size() || n < min) return std::nullopt;
  return n;
}

}  // namespace kivo_desktop::framework
