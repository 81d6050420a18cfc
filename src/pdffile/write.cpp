// kivo_pdf_write: one piece of a copy that the program reserved, by the files' piece protocol.
#include <algorithm>
#include <span>

#include "pdffile/lists.h"
#include "pdffile/opened.h"
#include "pdffile/pdffile.h"
#include "workfolder/transfer.h"

namespace kivo_desktop::pdffile {
namespace {

constexpr std::string_view pdf_magic = "%PDF-";

// x-kivo-n as a plain decimal number; anything else is entry 0.
std::uint64_t piece_index(const framework::CommandCall& call) {
  auto text = workfolder::header_text(call, "x-kivo-n");
  auto n = text ? workfolder::parse_decimal_u64(*text) : std::nullopt;
  return n.value_or(0);
}

bool starts_like_pdf(std::span<const std::uint8_t> body) {
  return body.size() >= pdf_magic.size() &&
         std::equal(pdf_magic.begin(), pdf_magic.end(), body.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

Result<std::uint64_t> write_copy_piece(const framework::CommandCall& call) {
  auto body = workfolder::piece_body(call);
  if (!body) return fail(body.error());
  auto at = workfolder::piece_offset(call);
  if (!at) return fail(at.error());
  bool last = workfolder::piece_is_last(call);
  auto target = opened_entry(call.app->state<Opened>(), piece_index(call));
  if (!target) return fail(target.error());
  // Asked again for every piece: only a copy the program reserved may be written.
  if (!is_own_copy(*call.app, *target)) return fail("not a copy");
  if (*at == 0 && !starts_like_pdf(*body)) return fail("not a PDF");
  auto next = workfolder::write_piece(*target, *at, *body, last);
  if (next && last) {
    note_made_pdf(*call.app, *target);
    add_recent_pdfs(*call.app, {*target});
  }
  return next;
}

}  // namespace

void kivo_pdf_write(framework::CommandCall call) {
  auto next = write_copy_piece(call);
  if (!next) return call.answer_error(next.error());
  call.answer_json(std::to_string(*next));
}

}  // namespace kivo_desktop::pdffile
