#pragma once
// Puts values into "{}" placeholders, in order, on libfmt (GCC 12 has no <format>). The
// pattern is checked where the call is compiled: a placeholder without its argument, or an
// argument without its placeholder, does not build. "{{" and "}}" stand for braces.
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace kivo_desktop {

namespace detail {

// Deliberately not constexpr: a pattern check that reaches it stops the build.
void placeholders_and_arguments_differ_in_count();

consteval std::size_t count_placeholders(std::string_view pattern) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '{') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == '{')
      ++i;
    else
      ++n;
  }
  return n;
}

template <class... Args>
struct CheckedPattern {
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  consteval CheckedPattern(const S& pattern) : text(pattern) {  // NOLINT: implicit on purpose
    if (count_placeholders(pattern) != sizeof...(Args))
      placeholders_and_arguments_differ_in_count();
  }
  ::fmt::format_string<Args...> text;
};

}  // namespace detail

template <class... Args>
std::string fmt(detail::CheckedPattern<std::type_identity_t<Args>...> pattern, Args&&... args) {
  return ::fmt::format(pattern.text, std::forward<Args>(args)...);
}

}  // namespace kivo_desktop
