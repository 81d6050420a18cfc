#pragma once
// How file bytes travel between pages and the disk: request header texts, the piece
// protocol and range reads, shared by the file and PDF commands.
//
// Pieces of a file travel as raw bodies of at most max_piece bytes and are collected in
// "<target>.part", which the last piece renames over the target.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/command.h"

namespace kivo_desktop::workfolder {

// The most bytes one read answers and one piece carries (32 MiB).
inline constexpr std::uint64_t max_piece = 33'554'432;

// ---- Request headers and texts

// A header's first value (names without letter case), only when every byte is a tab or
// 0x20 to 0x7E; an empty value is an empty text.
std::optional<std::string> header_text(const framework::CommandCall& call, std::string_view name);
// An optional '+', then one or more digits 0-9 and nothing else, at most 2^64-1.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);
// The form-urlencoded value of a single pair: text before the first '&', '+' as blank,
// %XX as a byte, then UTF-8 with each invalid sequence as U+FFFD.
std::string decode_form_value(std::string_view text);

// ---- The piece protocol (kivo_write and every other piece writer)
//
// A writer reads, in this order: piece_body, its own headers, piece_offset and
// piece_is_last, then its target; then it calls write_piece. Each step's error text is the
// piece's answer; on success the answer is the JSON number write_piece returned.

// The raw body of at most max_piece bytes ("raw body expected", "piece too big").
Result<std::span<const std::uint8_t>> piece_body(const framework::CommandCall& call);
// The offset from x-kivo-at ("no offset").
Result<std::uint64_t> piece_offset(const framework::CommandCall& call);
// True exactly when x-kivo-last is "1".
bool piece_is_last(const framework::CommandCall& call);
// The target with ".part" appended to its last component.
std::filesystem::path part_path(const std::filesystem::path& target);
// Writes one piece into the part file: at 0 it (re)creates the part file, above 0 the part
// file's length must equal `at` ("offset does not match"). The last piece is flushed to
// the disk and renamed over the target. Answers the next offset, at + body size.
Result<std::uint64_t> write_piece(const std::filesystem::path& target, std::uint64_t at,
                                  std::span<const std::uint8_t> body, bool last);

// ---- Range reads (kivo_read and kivo_pdf_read)

// Answers the call with up to len bytes, at most max_piece, of the regular file from offset
// at, read without moving the file's position and straight into the reply's memory; an
// offset at or past the end gives none. A link at the last component is followed only when
// asked. Errors: "not found" when the file cannot be opened, else the system's text (also for
// an offset from 2^63 on, which the system cannot position).
void answer_file_range(framework::CommandCall& call, const std::filesystem::path& file,
                       bool follow_link, std::uint64_t at, std::uint64_t len);

}  // namespace kivo_desktop::workfolder
