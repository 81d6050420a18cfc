// kivo_list, kivo_read, kivo_write, kivo_folder and kivo_delete.
#include <algorithm>

#include "files/files.h"
#include "framework/app.h"
#include "framework/args.h"
#include "framework/json_writer.h"
#include "sys/encoding.h"
#include "sys/file.h"
#include "sys/fs.h"
#include "workfolder/paths.h"
#include "workfolder/transfer.h"

namespace kivo_desktop::files {

// Lists "dir" under the work root, or the root itself when it is empty, as a JSON array of {name,
// dir, size, at}.
void kivo_list(framework::CommandCall call) {
  auto dir = framework::arg_text(call, "dir");
  if (!dir) return call.answer_error(dir.error());
  auto root = workfolder::work_root(*call.app);
  if (!root) return call.answer_error(root.error());
  auto folder = *root;
  if (!dir->empty()) {
    auto rel = workfolder::check_rel_path(*dir);
    if (!rel) return call.answer_error(rel.error());
    folder /= *rel;
  }
  auto canonical = sys::canonical_path(folder);
  // A folder that cannot be resolved, such as one that does not exist, answers an empty list
  // rather than an error.
  if (!canonical) return call.answer_json("[]");
  // The check runs on the resolved path, so a link leading out of the root is refused here.
  if (!workfolder::lies_inside(*canonical, *root)) return call.answer_error("bad path");

  framework::JsonWriter out;
  out.begin_array();
  auto listed = sys::list_folder(*canonical, [&](const sys::FolderEntry& e) {
    // Names starting with a dot and links are left out.
    if (e.name.starts_with('.') || e.meta.link) return;
    out.begin_object()
        .key("name")
        .value(sys::utf8_lossy(e.name))
        .key("dir")
        .value(e.meta.dir)
        // Folders have no size of their own.
        .key("size")
        .value(e.meta.dir ? std::uint64_t{0} : e.meta.size)
        .key("at")
        .value(e.meta.at)
        .end_object();
  });
  // On a listing error the partly written array is dropped.
  if (!listed) return call.answer_error(listed.error());
  out.end_array();
  call.answer_json(out.take());
}

// Answers the range of `len` bytes starting at `at`; all three arguments are checked before the
// path is resolved.
void kivo_read(framework::CommandCall call) {
  auto path = framework::arg_text(call, "path");
  if (!path) return call.answer_error(path.error());
  auto at = framework::arg_u64(call, "at");
  if (!at) return call.answer_error(at.error());
  auto len = framework::arg_u64(call, "len");
  if (!len) return call.answer_error(len.error());
  auto target = workfolder::resolve_rel_path(*call.app, *path, false);
  if (!target) return call.answer_error(target.error());
  workfolder::answer_file_range(call, *target, false, *at, *len);
}

// The body is one piece of a file, the target path comes form-encoded in the x-kivo-path header,
// and the answer is the number write_piece returns.
void kivo_write(framework::CommandCall call) {
  auto body = workfolder::piece_body(call);
  if (!body) return call.answer_error(body.error());
  auto path_text = workfolder::header_text(call, "x-kivo-path");
  // A missing header is reported as "no path", whatever its own error text was.
  if (!path_text) return call.answer_error("no path");
  auto page_path = workfolder::decode_form_value(*path_text);
  auto at = workfolder::piece_offset(call);
  if (!at) return call.answer_error(at.error());
  bool last = workfolder::piece_is_last(call);
  auto target = workfolder::resolve_rel_path(*call.app, page_path, true);
  if (!target) return call.answer_error(target.error());
  auto next = workfolder::write_piece(*target, *at, *body, last);
  if (!next) return call.answer_error(next.error());
  call.answer_json(std::to_string(*next));
}

// Answers the work root's full path as a JSON string; bytes that are not valid UTF-8 are converted
// lossily.
void kivo_folder(framework::CommandCall call) {
  auto root = workfolder::work_root(*call.app);
  if (!root) return call.answer_error(root.error());
  // Canonical paths here carry no extended-length prefix, so there is nothing to strip.
  call.answer_json(framework::json_string(sys::utf8_lossy(root->native())));
}

// Deleting something that is already gone answers success.
void kivo_delete(framework::CommandCall call) {
  auto path = framework::arg_text(call, "path");
  if (!path) return call.answer_error(path.error());
  auto target = workfolder::resolve_rel_path(*call.app, *path, false);
  if (!target) return call.answer_error(target.error());
  auto meta = sys::metadata(*target, true);
  if (!meta) return call.answer_json("null");  // nothing there: deleted already
  // A folder goes through remove_folder; anything else goes through remove_file.
  auto removed = meta->dir ? sys::remove_folder(*target) : sys::remove_file(*target);
  if (!removed) return call.answer_error(removed.error());
  call.answer_json("null");
}

}  // namespace kivo_desktop::files
