/*
 * Relays a page's chat request to the local AI server, starting the server first when none runs or
 * the running one no longer matches the folder in use. The shared Ai state keeps the running
 * server's process, port and key under its lock. That lock covers checking, stopping and starting
 * the server. The chat exchange runs only after the lock is released, using copies of the port and
 * key.
 */
#include "ai/ai.h"
#include "ai/engine.h"
#include "ai/http.h"
#include "ai/local_ai.h"
#ifdef KIVO_TEST_HOOKS
#include "framework/test_options.h"
#endif

namespace kivo_desktop::ai {

std::chrono::milliseconds start_limit_of([[maybe_unused]] const framework::App& app) {
#ifdef KIVO_TEST_HOOKS
  // In test builds, a number given for the option ai-start-timeout-ms replaces the start limit.
  if (auto ms = framework::test_option_number(app, "ai-start-timeout-ms", 0))
    return std::chrono::milliseconds(*ms);
#endif
  return start_limit;
}

Result<framework::Bytes> ask_local_ai(framework::App& app, std::span<const std::uint8_t> request) {
  auto& state = app.state<Ai>();
  std::uint16_t port = 0;
  std::string key;
  {
    std::lock_guard guard(state.lock);
    std::optional<std::filesystem::path> current;
    if (auto folder = ai_folder(app)) current = engine_exe_path(*folder);
    if (state.engine) {
      auto ended = state.engine->child.has_ended();
      // The server is kept only when its state could be read, it has not ended, and the folder in
      // use still names the same program. A state that cannot be read counts as ended.
      bool keep = ended && !*ended && (!current || *current == state.engine->exe);
      if (!keep) {
        state.engine->child.terminate();
        state.engine.reset();
      }
    }
    if (!state.engine) {
      auto folder = ai_folder(app);
      if (!folder) return fail("no folder");
      auto exe = engine_exe_path(*folder);
      if (!ai_installed(*folder)) return fail("no local AI");
      auto limit = start_limit_of(app);
      // All layers on the graphics card first; without them when that cannot run. The end of
      // the program cancels either start.
      auto started = start_local_ai(*folder, exe, "999", limit, app.stop_token());
      // The second start runs only after the first one failed. Each start may take up to the
      // limit, so a failing pair can hold the lock for twice the limit.
      if (!started) started = start_local_ai(*folder, exe, "0", limit, app.stop_token());
      if (!started) return fail(started.error());
      state.engine = std::make_unique<EngineProcess>(std::move(*started));
    }
    // Copied while locked, so the exchange below does not hold up other calls that start or stop
    // the server.
    port = state.engine->port;
    key = state.engine->key;
  }
  return local_http_request(port, key, "POST", "/v1/chat/completions", request,
                            chat_timeout_seconds);
}

void kivo_ai(framework::CommandCall call) {
  auto body = call.raw_body();
  if (!body) return call.answer_error("raw body expected");
  // An empty body or one above 24 MiB is refused before any server is started.
  if (body->empty() || body->size() > max_chat_request) return call.answer_error("bad size");
  auto request = call.take_raw_body();
  auto answer = ask_local_ai(*call.app, request);
  if (answer)
    call.answer_raw(std::move(*answer));
  else
    call.answer_error(answer.error());
}

}  // namespace kivo_desktop::ai
