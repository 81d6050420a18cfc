#include <system_error>
#include <vector>

#include "ai/ai.h"
#include "ai/local_ai.h"
#include "base/text.h"
#include "sys/file.h"
#include "sys/fs.h"
#include "sys/os_error.h"
#include "sys/replace_file.h"

namespace kivo_desktop::ai {
namespace fs = std::filesystem;
namespace {

std::string answer_readiness(const framework::App& app) {
  auto r = current_ai_readiness(app);
  return ready_json(r.ready, r.vision);
}

// The names of the folder's plain files, each one opened once to see that it can be read.
// Folders, links and whatever is not a regular file (a pipe, a device) are left out.
Result<std::vector<fs::path>> copyable_files(const fs::path& folder) {
  std::vector<fs::path> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    auto st = it->symlink_status(entry_ec);
    if (entry_ec || !fs::is_regular_file(st)) continue;
    if (auto file = sys::File::open(it->path(), sys::File::Mode::read); !file)
      return fail(file.error());
    names.push_back(it->path().filename());
  }
  if (ec) return fail(sys::os_error_text(ec));
  return names;
}

}  // namespace

Result<void> import_ai_folder(framework::App& app, const fs::path& own_folder) {
  auto title = fmt("{} \u00b7 ai", app.product_title());
  auto picked = app.dialogs().pick_folder(title);
  if (!picked || !picked->is_absolute()) return {};
  auto source = is_file(*picked / model_file) ? *picked : *picked / "ai";
  if (!ai_installed(source)) return fail("not the ai folder");
  // Picking the own folder leaves nothing to copy; copying a file onto itself would fail.
  std::error_code ec;
  if (fs::equivalent(source, own_folder, ec) && !ec) return {};
  // What is copied is known before the running server is stopped.
  auto names = copyable_files(source);
  if (!names) return fail(names.error());

  stop_local_ai(app);
  if (auto made = sys::create_folders(own_folder); !made) return made;
  for (const auto& name : *names) {
    auto file = sys::File::open(source / name, sys::File::Mode::read);
    if (!file) return fail(file.error());
    // The own folder's entry is replaced: a link there (to a model shared with another
    // program, say) is never written through.
    if (auto copied = sys::replace_file_with_copy(own_folder / name, *file); !copied) return copied;
  }
  return {};
}

void kivo_ai_ready(framework::CommandCall call) { call.answer_json(answer_readiness(*call.app)); }

void kivo_ai_add(framework::CommandCall call) {
  auto own = own_ai_folder(*call.app);
  if (!own) return call.answer_error("no folder");
  if (auto r = import_ai_folder(*call.app, *own); !r) return call.answer_error(r.error());
  call.answer_json(answer_readiness(*call.app));
}

}  // namespace kivo_desktop::ai
