#pragma once
// Small text checks the fuzz targets share.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files/files.h"

namespace kivo_fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Well-formed UTF-8: the file commands' lossy conversion leaves it as it is.
inline bool is_utf8(std::string_view text) { return kivo_desktop::files::utf8_lossy(text) == text; }

}  // namespace kivo_fuzz
