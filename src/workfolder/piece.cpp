#include "sys/file.h"
#include "sys/fs.h"
#include "workfolder/transfer.h"

namespace kivo_desktop::workfolder {

Result<std::span<const std::uint8_t>> piece_body(const framework::CommandCall& call) {
  auto body = call.raw_body();
  if (!body) return fail("raw body expected");
  if (body->size() > max_piece) return fail("piece too big");
  return *body;
}

Result<std::uint64_t> piece_offset(const framework::CommandCall& call) {
  auto text = header_text(call, "x-kivo-at");
  auto at = text ? parse_decimal_u64(*text) : std::nullopt;
  if (!at) return fail("no offset");
  return *at;
}

bool piece_is_last(const framework::CommandCall& call) {
  return header_text(call, "x-kivo-last") == "1";
}

std::filesystem::path part_path(const std::filesystem::path& target) {
  auto part = target;
  part += ".part";
  return part;
}

namespace {

// Steps on the part file itself; the file is closed when this returns.
Result<void> fill_part(const std::filesystem::path& part_file, std::uint64_t at,
                       std::span<const std::uint8_t> body, bool last) {
  using Mode = sys::File::Mode;
  // At 0 the part file is made anew: cutting an existing one would also cut whatever file
  // shares it under another name (a hard link).
  auto file = sys::File::open(part_file, at == 0 ? Mode::create_fresh : Mode::write_existing);
  if (!file) return fail(file.error());
  if (at > 0) {
    auto length = file->size();
    if (!length) return fail(length.error());
    if (*length != at) return fail("offset does not match");
  }
  if (auto written = file->write_all_at(at, body); !written) return written;
  if (last) return file->flush();
  return {};
}

}  // namespace

Result<std::uint64_t> write_piece(const std::filesystem::path& target, std::uint64_t at,
                                  std::span<const std::uint8_t> body, bool last) {
  auto part_file = part_path(target);
  if (auto filled = fill_part(part_file, at, body, last); !filled) return fail(filled.error());
  if (last) {
    if (auto renamed = sys::replace_rename(part_file, target); !renamed)
      return fail(renamed.error());
  }
  return at + body.size();
}

}  // namespace kivo_desktop::workfolder
