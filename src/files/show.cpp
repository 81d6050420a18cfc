#include "files/files.h"
#include "framework/app.h"
#include "framework/args.h"
#include "sys/fs.h"

namespace kivo_desktop::files {

void kivo_show(framework::CommandCall call) {
  auto path = framework::arg_text(call, "path");
  if (!path) return call.answer_error(path.error());
  auto item = path->empty() ? work_root(*call.app) : resolve_rel_path(*call.app, *path, false);
  if (!item) return call.answer_error(item.error());
  auto& opener = call.app->opener();
  auto shown = sys::is_folder(*item) ? opener.open_path(*item) : opener.reveal_item(*item);
  if (!shown) return call.answer_error(shown.error());
  call.answer_json("null");
}

}  // namespace kivo_desktop::files
