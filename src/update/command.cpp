#include "framework/app.h"
#include "framework/args.h"
#include "framework/json_writer.h"
#include "update/steps.h"
#include "update/update.h"

namespace kivo_desktop::update {

void kivo_update(framework::CommandCall call) {
  auto action = framework::arg_text(call, "action");
  if (!action) {
    call.answer_error(action.error());
    return;
  }
  framework::App& app = *call.app;
  const bool starts = *action == "check" || *action == "install";
  // The record as the request found it, read in the same step that takes busy.
  auto [s, started] = app.state<Upd>().request(starts);
  if (started) app.spawn([&app, install = *action == "install"] { update_task(app, install); });

  if (s.state.empty()) s.state = "idle";
  // A request that starts a task reads as if its check had begun. One that found a task
  // running shows that task's state as it is: a failed install's box may hold busy over "error",
  // and no check follows it.
  if (started &&
      (s.state == "idle" || s.state == "none" || s.state == "offline" || s.state == "error"))
    s.state = "checking";

  framework::JsonWriter w;
  w.begin_object()
      .key("state")
      .value(s.state)
      .key("current")
      .value(app.version().to_string())
      .key("version")
      .value(s.version)
      .key("notes")
      .value(s.notes)
      .key("done")
      .value(s.done)
      .key("total")
      .value(s.total)
      .key("error")
      .value(s.error)
      .end_object();
  call.answer_json(w.take());
}

}  // namespace kivo_desktop::update
