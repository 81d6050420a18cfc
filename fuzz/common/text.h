#pragma once
// Small text checks the fuzz targets share.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <glib.h>

namespace kivo_fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Well-formed UTF-8 by GLib's validator, which shares no code with the program's decoder; NUL
// is a character here (GLib's validator stops at it).
inline bool is_utf8(std::string_view text) {
  for (;;) {
    auto nul = text.find('\0');
    auto part = text.substr(0, nul);
    if (!g_utf8_validate(part.data(), static_cast<gssize>(part.size()), nullptr)) return false;
    if (nul == std::string_view::npos) return true;
    text.remove_prefix(nul + 1);
  }
}

}  // namespace kivo_fuzz
