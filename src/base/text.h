#pragma once
// Puts values into "{}" placeholders, in order (GCC 12 has no <format>).
#include <concepts>
#include <string>
#include <string_view>

namespace kivo_desktop {

namespace detail {
inline void append_text(std::string& out, std::string_view s) { out += s; }
inline void append_text(std::string& out, const char* s) { out += s; }
inline void append_text(std::string& out, const std::string& s) { out += s; }
inline void append_text(std::string& out, char c) { out.push_back(c); }
inline void append_text(std::string& out, bool b) { out += b ? "true" : "false"; }
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
void append_text(std::string& out, T n) {
  out += std::to_string(n);
}
}  // namespace detail

template <class... Args>
std::string fmt(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 16 * sizeof...(args));
  auto put = [&](const auto& arg) {
    auto at = pattern.find("{}");
    if (at == std::string_view::npos) return;
    out += pattern.substr(0, at);
    detail::append_text(out, arg);
    pattern.remove_prefix(at + 2);
  };
  (put(args), ...);
  out += pattern;
  return out;
}

}  // namespace kivo_desktop
