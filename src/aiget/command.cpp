/*
 * Answers the page's AI pack download command. ai_get_status checks that this app is an edition
 * with folders and a readable manifest, starts or pauses the download as asked, and reports state,
 * bytes done, total and error as JSON. The download runs on a detached thread that shares the Get
 * state's pointers, so the command reads progress without waiting for it. A paused marker file
 * keeps a pause after the app ends.
 */
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "aifolder/aifolder.h"
#include "aiget/aiget.h"
#include "aiget/download.h"
#include "aiget/manifest.h"
#include "aiget/pack_files.h"
#include "framework/app.h"
#include "framework/args.h"
#include "framework/json_writer.h"
#ifdef KIVO_TEST_HOOKS
#include "framework/test_options.h"
#endif

namespace kivo_desktop::ai {
namespace fs = std::filesystem;

namespace {

std::string status_json(std::string_view state, std::uint64_t done, std::uint64_t total,
                        std::string_view error) {
  framework::JsonWriter w;
  w.begin_object().key("state").value(state).key("done").value(done).key("total").value(total);
  w.key("error").value(error).end_object();
  return w.take();
}

// The built-in manifest; in test builds the driver may name another file.
std::optional<std::string> manifest_text([[maybe_unused]] const framework::App& app) {
#ifdef KIVO_TEST_HOOKS
  if (auto path = framework::test_option(app, "pack-manifest")) {
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
#endif
  return std::string(builtin_manifest());
}

void start_download(const framework::App& app, Get& get, std::vector<PackItem> items,
                    const fs::path& target) {
  std::error_code ec;
  // A failed removal, such as when there is no marker, is ignored.
  fs::remove(target / paused_marker_file, ec);
  std::lock_guard handoff(*get.handoff);
  {
    std::lock_guard lock(get.error->lock);
    get.error->text.clear();
  }
  get.progress->paused = false;
  // exchange sets running and reports the old value in one step, so two starts never launch two
  // threads.
  if (get.running->exchange(true)) {
    // The running thread sees this when its run ends.
    get.resume->store(true);
    return;
  }
  // A resume left over from an earlier start is cleared before the new thread runs.
  get.resume->store(false);
  DownloadJob job{std::move(items), target,    get.progress, get.handoff,
                  get.resume,       get.error, get.running,  download_timing(app)};
  try {
    std::thread(download_pack, std::move(job)).detach();
  } catch (...) {
    std::abort();
  }
}

void pause_download(Get& get, const fs::path& target) {
  std::lock_guard handoff(*get.handoff);
  // Clearing resume cancels a start that was waiting for the running thread's run to end.
  get.resume->store(false);
  get.progress->paused = true;
  std::error_code ec;
  fs::create_directories(target, ec);
  // When the folder cannot be made, no marker is written and the pause lives only in memory.
  if (!ec) std::ofstream(target / paused_marker_file, std::ios::binary | std::ios::trunc);
}

std::string ai_get_status(framework::App& app, Get& get, const std::string& action) {
  std::string off = status_json("off", 0, 0, "");
  // Apps other than the three editions always answer "off", as does one without folders or a
  // usable manifest.
  if (std::find(edition_identifiers.begin(), edition_identifiers.end(), app.identifier()) ==
      edition_identifiers.end())
    return off;
  auto own = own_ai_folder(app);
  auto in_use = ai_folder(app);
  if (!own || !in_use) return off;
  auto text = manifest_text(app);
  if (!text) return off;
  auto pack = read_pack(*text);
  if (!pack) return off;
  PackList list = build_pack_list(*pack);

  bool installed = ai_installed(*in_use);
  // Ready needs the program, the model, the vision file and the pack's first item in the folder in
  // use.
  if (installed && is_file(*in_use / mmproj_file) && pack_item_present(*in_use, list.items.front()))
    return status_json("ready", list.manifest_total, list.manifest_total, "");
  // An installed folder in use, which may be another edition's, is completed in place; otherwise
  // the download goes to the own folder.
  const fs::path target = installed ? *in_use : *own;

  if (action == "start") {
    start_download(app, get, std::move(list.items), target);
  } else if (action == "pause") {
    pause_download(get, target);
  }

  std::string error;
  {
    std::lock_guard lock(get.error->lock);
    error = get.error->text;
  }
  bool running = get.running->load();
  bool paused = get.progress->paused.load();
  std::string_view state;
  // An error shows "getting" only while a run goes on unpaused, and "error" otherwise. When idle,
  // either a pause asked for or the marker file gives "paused".
  if (!error.empty()) {
    state = running && !paused ? "getting" : "error";
  } else if (running) {
    state = paused ? "paused" : "getting";
  } else {
    state = paused || is_file(target / paused_marker_file) ? "paused" : "none";
  }
  std::uint64_t total = get.progress->total.load();
  std::uint64_t done;
  // Live counters are used only while a run is going and has probed the size. Otherwise the bytes
  // already in the folder are shown, capped at the manifest total: 5 GiB on disk against a 4 GiB
  // total shows 4 GiB done.
  if (running && total != 0) {
    done = get.progress->done.load();
  } else {
    total = list.manifest_total;
    done = std::min(folder_bytes(target), list.manifest_total);
  }
  return status_json(state, done, total, error);
}

}  // namespace

void kivo_ai_get(framework::CommandCall call) {
  auto action = framework::arg_text(call, "action");
  if (!action) return call.answer_error(action.error());
  call.answer_json(ai_get_status(*call.app, call.app->state<Get>(), *action));
}

}  // namespace kivo_desktop::ai
