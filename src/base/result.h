#pragma once
// Errors are values: the error is the plain text that may reach a page.
#include <expected>
#include <string>
#include <utility>

namespace kivo_desktop {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace kivo_desktop
