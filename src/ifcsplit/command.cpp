/*
 * Handles the page command that splits an IFC model. It reads the "path" argument and checks its
 * extension and that it resolves to a regular file in the working folder. It resolves the output
 * folder "<path>.floors", clears it and splits into it. It answers with the pieces' JSON or the
 * first error text.
 */
#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "framework/app.h"
#include "framework/args.h"
#include "ifcsplit/ifcsplit.h"
#include "workfolder/paths.h"

namespace kivo_desktop::ifcsplit {

namespace {

bool has_ifc_extension(std::string_view path) {
  // Only ASCII letters are folded, so "MODEL.IFC" matches.
  std::string lower(path);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.ends_with(".ifc");
}

Result<std::string> split_command(const framework::App& app, const std::string& path) {
  if (!has_ifc_extension(path)) return fail("not an IFC file");
  auto source = workfolder::resolve_rel_path(app, path, false);
  if (!source) return fail(source.error());
  // Only a regular file: a named pipe or device would block the split for good.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*source, ec)) return fail("not found");

  std::string dir = fmt("{}.floors", path);
  // The folder is resolved by way of a file name inside it, then its parent is taken; that file
  // name is not used otherwise.
  auto inside = workfolder::resolve_rel_path(app, fmt("{}/x.ifc", dir), true);
  if (!inside) return fail(inside.error());
  if (!inside->has_parent_path()) return fail("bad path");
  auto pieces = clear_and_split_ifc(*source, inside->parent_path());
  if (!pieces) return fail(pieces.error());
  return ifc_split_result_json(dir, *pieces);
}

}  // namespace

void kivo_ifc_split(framework::CommandCall call) {
  const framework::App& app = *call.app;
  auto path = framework::arg_text(call, "path");
  if (!path) return call.answer_error(path.error());
  auto answer = split_command(app, *path);
  if (!answer) return call.answer_error(answer.error());
  call.answer_json(std::move(*answer));
}

}  // namespace kivo_desktop::ifcsplit
