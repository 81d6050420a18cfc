#pragma once
// The working folder, page paths, the piece protocol and the six file commands.
//
// Page paths are relative to the working folder and never lead outside it or through a
// link that leaves it. Pieces of a file travel as raw bodies of at most max_piece bytes
// and are collected in "<target>.part", which the last piece renames over the target.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/command.h"
#include "framework/result.h"

namespace kivo_desktop::framework {
class App;
}

namespace kivo_desktop::files {

// The most bytes one read answers and one piece carries (32 MiB).
inline constexpr std::uint64_t max_piece = 33'554'432;

// ---- Working folder and page paths

// "Kivo" in the Documents folder (else the home folder), created when missing, canonical.
// Errors: "no Documents folder", or the system's text.
Result<std::filesystem::path> work_root(const framework::App& app);
// The page path's 1 to 6 plain components joined with '/', or "bad path". Reads no disk.
Result<std::string> check_rel_path(std::string_view page_path);
// The working folder joined with the checked page path; its parent must resolve inside the
// working folder and the target must not be a link. With create_parents the missing folders
// above the target are made first (never outside the working folder).
// Errors: those of work_root, "bad path", "not found", the system's text.
Result<std::filesystem::path> resolve_rel_path(const framework::App& app, std::string_view page_path,
                                               bool create_parents);
// True when the canonical path `p` is `root` or lies below it, compared component by component.
bool lies_inside(const std::filesystem::path& p, const std::filesystem::path& root);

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
void answer_file_range(framework::CommandCall& call, const std::filesystem::path& file, bool follow_link,
                       std::uint64_t at, std::uint64_t len);

// ---- Commands (main thread; kivo_show is a handler, the others run inline)

void kivo_list(framework::CommandCall call);
void kivo_read(framework::CommandCall call);
void kivo_write(framework::CommandCall call);
void kivo_folder(framework::CommandCall call);
void kivo_delete(framework::CommandCall call);
void kivo_show(framework::CommandCall call);

}  // namespace kivo_desktop::files
