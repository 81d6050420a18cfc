/*
 * Answers a ranged read of one file, clamping the length to the bytes left and to max_piece.
 */
#include <algorithm>

#include "sys/file.h"
#include "workfolder/transfer.h"

namespace kivo_desktop::workfolder {

void answer_file_range(framework::CommandCall& call, const std::filesystem::path& file,
                       bool follow_link, std::uint64_t at, std::uint64_t len) {
  using Mode = sys::File::Mode;
  auto opened = sys::File::open(file, follow_link ? Mode::read_through_links : Mode::read);
  if (!opened) return call.answer_error("not found");
  auto length = opened->size();
  if (!length) return call.answer_error(length.error());
  // left is 0 at or past the end: a 100-byte file read at 150 answers 0 bytes.
  std::uint64_t left = at < *length ? *length - at : 0;
  auto size = static_cast<std::size_t>(std::min({len, left, max_piece}));
  call.answer_raw_filled(
      size, [&](std::span<std::uint8_t> out) { return opened->read_exact_at(at, out); });
}

}  // namespace kivo_desktop::workfolder
