#include <system_error>

#include "ai/ai.h"
#include "ai/local_ai.h"
#include "framework/text.h"
#include "main/shell.h"
#include "sys/os_error.h"

namespace kivo_desktop::ai {
namespace fs = std::filesystem;
namespace {

std::string answer_readiness(const framework::App& app) {
  auto r = current_ai_readiness(app);
  return ready_json(r.ready, r.vision);
}

}  // namespace

Result<void> import_ai_folder(framework::App& app, const fs::path& own_folder) {
  auto title = fmt("{} \u00b7 ai", main::product_title(app));
  auto picked = app.dialogs().pick_folder(title);
  if (!picked || !picked->is_absolute()) return {};
  auto source = is_file(*picked / model_file) ? *picked : *picked / "ai";
  if (!ai_installed(source)) return fail("not the ai folder");

  stop_local_ai(app);
  std::error_code ec;
  fs::create_directories(own_folder, ec);
  if (ec) return fail(sys::os_error_text(ec));
  // Picking the own folder leaves nothing to copy; copying a file onto itself would fail.
  if (fs::equivalent(source, own_folder, ec) && !ec) return {};

  fs::directory_iterator it(source, ec);
  if (ec) return fail(sys::os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(sys::os_error_text(ec));
    std::error_code entry_ec;
    auto st = it->symlink_status(entry_ec);
    if (entry_ec || fs::is_symlink(st) || fs::is_directory(st)) continue;
    fs::copy_file(it->path(), own_folder / it->path().filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(sys::os_error_text(ec));
  }
  if (ec) return fail(sys::os_error_text(ec));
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
