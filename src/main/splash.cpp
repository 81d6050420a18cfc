/*
 * Exposes the embedded opening-screen script bytes as text, without copying them.
 */
#include "main/splash.h"

#include <cstddef>
#include <cstdint>

namespace kivo_desktop::embedded {
extern const std::uint8_t splash_js[];
extern const std::size_t splash_js_size;
}  // namespace kivo_desktop::embedded

namespace kivo_desktop::main {

std::string_view splash_script() {
  // With an explicit size, the bytes need no terminating zero.
  return {reinterpret_cast<const char*>(embedded::splash_js), embedded::splash_js_size};
}

}  // namespace kivo_desktop::main
