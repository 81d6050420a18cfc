#pragma once
// The name of a piece, read from its root's Name attribute, and its file name.
#include <cstdint>
#include <string>
#include <string_view>

#include "ifcsplit/step_index.h"
#include "sys/file.h"

namespace kivo_desktop::ifcsplit {

inline constexpr std::size_t max_name_read_bytes = 4096;
inline constexpr std::size_t max_name_part_chars = 40;

// The decoded Name of the root, or empty; never fails.
std::string read_piece_name(const sys::File& source, const StepInstance& root);
// The Name out of an instance's text (its first bytes), or empty.
std::string piece_name_from_text(std::string_view bytes);
// The text between the first and last character (both quotes).
std::string_view unquote_step_string(std::string_view quoted);
std::string decode_step_string(std::string_view s);
// A safe file-name part, never empty.
std::string clean_name_part(std::string_view name);
// "{:02}-{}.ifc"
std::string piece_file_name(std::size_t piece_number, std::string_view name);

}  // namespace kivo_desktop::ifcsplit
