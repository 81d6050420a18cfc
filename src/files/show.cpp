/*
 * Shows an item of the working folder, or the folder itself, in the system's file manager.
 */
#include "files/files.h"
#include "framework/app.h"
#include "framework/args.h"
#include "sys/fs.h"
#include "workfolder/paths.h"

namespace kivo_desktop::files {

void kivo_show(framework::CommandCall call) {
  auto path = framework::arg_text(call, "path");
  if (!path) return call.answer_error(path.error());
  // An empty path means the work root itself.
  auto item = path->empty() ? workfolder::work_root(*call.app)
                            : workfolder::resolve_rel_path(*call.app, *path, false);
  if (!item) return call.answer_error(item.error());
  auto& opener = call.app->opener();
  auto answer = [](framework::CommandCall& asked, const Result<void>& shown) {
    if (shown)
      asked.answer_json("null");
    else
      asked.answer_error(shown.error());
  };
  // A folder is opened and answered at once; any other item is revealed later, with the call moved
  // into the callback that answers it.
  if (sys::is_folder(*item)) return answer(call, opener.open_path(*item));
  // The file manager may take seconds to answer; the main loop goes on meanwhile.
  opener.reveal_item(
      *item, [answer, call = std::move(call)](Result<void> shown) mutable { answer(call, shown); });
}

}  // namespace kivo_desktop::files
