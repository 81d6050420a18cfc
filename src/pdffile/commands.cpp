// The page commands that read Opened, reserve copies and use the recent list.
#include "base/text.h"
#include "framework/args.h"
#include "framework/json_writer.h"
#include "pdffile/lists.h"
#include "pdffile/opened.h"
#include "pdffile/paths.h"
#include "pdffile/pdffile.h"
#include "sys/encoding.h"
#include "sys/fs.h"
#include "workfolder/transfer.h"

namespace kivo_desktop::pdffile {
namespace {

// Copy names go up to "<stem> - Kivo 999.pdf".
constexpr int max_copy_number = 999;

// Every command reads the single Opened list kept as app state.
Opened& opened_of(const framework::CommandCall& call) { return call.app->state<Opened>(); }

// For the stem Report, k = 1 gives Report - Kivo.pdf and k = 2 gives Report - Kivo 2.pdf.
std::string copy_name(const std::string& stem, int k) {
  return k == 1 ? fmt("{} - Kivo.pdf", stem) : fmt("{} - Kivo {}.pdf", stem, k);
}

// A name is taken when anything of that name exists or it was reserved in this run.
bool taken(const std::filesystem::path& candidate) {
  return sys::metadata(candidate, true).has_value() || is_session_copy(candidate);
}

std::string copy_info(std::uint64_t n, const std::filesystem::path& path) {
  return framework::JsonWriter()
      .begin_object()
      .key("n")
      .value(n)
      .key("name")
      .value(file_name_string(path))
      .end_object()
      .take();
}

}  // namespace

void kivo_pdf_count(framework::CommandCall call) {
  // The count goes out as a bare JSON number.
  call.answer_json(std::to_string(opened_of(call).count()));
}

void kivo_pdf_opened(framework::CommandCall call) {
  auto n = framework::arg_index(call, "n");
  if (!n) return call.answer_error(n.error());
  auto path = opened_entry(opened_of(call), *n);
  // An index with no entry, a missing file or a path without a file name answers null rather than
  // an error.
  if (!path) return call.answer_json("null");
  auto meta = sys::metadata(*path, true);
  auto name = path_file_name(*path);
  if (!meta || !name) return call.answer_json("null");
  call.answer_json(framework::JsonWriter()
                       .begin_object()
                       .key("name")
                       .value(sys::utf8_lossy(*name))
                       .key("size")
                       .value(meta->size)
                       .end_object()
                       .take());
}

void kivo_pdf_read(framework::CommandCall call) {
  auto n = framework::arg_index(call, "n");
  // All three arguments are checked before the entry is looked up; unlike kivo_pdf_opened, an
  // unknown index is an error here.
  if (!n) return call.answer_error(n.error());
  auto at = framework::arg_u64(call, "at");
  if (!at) return call.answer_error(at.error());
  auto len = framework::arg_u64(call, "len");
  if (!len) return call.answer_error(len.error());
  auto path = opened_entry(opened_of(call), *n);
  if (!path) return call.answer_error(path.error());
  // Links are followed, as for the entry's metadata.
  workfolder::answer_file_range(call, *path, true, *at, *len);
}

void kivo_pdf_copy(framework::CommandCall call) {
  auto n = framework::arg_index(call, "n");
  if (!n) return call.answer_error(n.error());
  Opened& opened = opened_of(call);
  auto path = opened_entry(opened, *n);
  if (!path) return call.answer_error(path.error());
  // An entry that is already one of the app's copies answers with its own index and name instead
  // of reserving another.
  if (is_own_copy(*call.app, *path)) return call.answer_json(copy_info(*n, *path));

  auto folder = path_parent(*path);
  if (!folder) return call.answer_error("no folder");
  auto stem = path_stem(*path);
  if (!stem) return call.answer_error("no name");
  std::string stem_text = sys::utf8_lossy(*stem);
  // Takes the first free number: with Report - Kivo.pdf already on disk, the copy becomes Report -
  // Kivo 2.pdf. The name is reserved for the session and appended to Opened; no file is written
  // here.
  for (int k = 1; k <= max_copy_number; ++k) {
    auto candidate = *folder / copy_name(stem_text, k);
    if (taken(candidate)) continue;
    add_session_copy(candidate);
    std::uint64_t index = opened.append(candidate);
    return call.answer_json(copy_info(index, candidate));
  }
  // Reached when all 999 names are taken.
  call.answer_error("no free name");
}

void kivo_pdf_recent(framework::CommandCall call) {
  framework::JsonWriter out;
  out.begin_array();
  // One object per row that recent_entries keeps from the loaded list, in that order.
  for (const auto& row : recent_entries(load_recent_pdfs(*call.app))) {
    out.begin_object()
        .key("key")
        .value(row.key)
        .key("name")
        .value(row.name)
        .key("size")
        .value(row.size)
        .key("at")
        .value(row.at)
        .end_object();
  }
  out.end_array();
  call.answer_json(out.take());
}

void kivo_pdf_reopen(framework::CommandCall call) {
  auto rec = framework::arg_text(call, "rec");
  if (!rec) return call.answer_error(rec.error());
  for (const auto& path : load_recent_pdfs(*call.app)) {
    // A path that matches the key but is no longer a PDF file is skipped, so a later path with the
    // same key can still match.
    if (pdf_key(path) != *rec || !is_pdf_file(path)) continue;
    // The answer is the Opened index that add_opened gives for this path; the path is also
    // recorded in the recent list again.
    auto index = add_opened(opened_of(call), {path}).front();
    add_recent_pdfs(*call.app, {path});
    return call.answer_json(std::to_string(index));
  }
  // No recent path matched the key.
  call.answer_json("null");
}

}  // namespace kivo_desktop::pdffile
