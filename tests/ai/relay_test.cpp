// The chat relay: request sizes, server kept or replaced, fall-back start, failures.
#include <signal.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "ai/ai.h"
#include "ai/engine.h"
#include "ai/local_ai.h"
#include "ai_fixture.h"
#include "support/process.h"

namespace {
namespace fs = std::filesystem;
using namespace kivo_desktop;
using namespace std::chrono_literals;
using kivo_test::make_ai_folder;
using kivo_test::standin_starts;

framework::Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

class AiRelay : public kivo_test::AiFixture {
 protected:
  void SetUp() override {
    AiFixture::SetUp();
    app = make_app("com.tarvex.kivoreview", {{"ai-start-timeout-ms", "20000"}});
    own = data() / "com.tarvex.kivoreview/ai";
  }

  // Runs kivo_ai as the dispatcher's task would and returns its reply.
  framework::CommandReply call_kivo_ai(decltype(framework::CommandCall::payload) payload) {
    framework::CommandCall call;
    call.name = "kivo_ai";
    call.app = app.get();
    call.payload = std::move(payload);
    framework::CommandReply out;
    call.reply = framework::ReplyChannel([&](framework::CommandReply r) { out = std::move(r); });
    ai::kivo_ai(std::move(call));
    return out;
  }

  std::string ask(std::string_view body) {
    auto r = ai::ask_local_ai(*app, bytes(body));
    return r ? std::string(r->begin(), r->end()) : "error: " + r.error();
  }

  int held_pid() {
    auto& state = app->state<ai::Ai>();
    std::lock_guard lock(state.lock);
    return state.engine ? state.engine->child.pid() : 0;
  }

  std::unique_ptr<framework::HeadlessApp> app;
  fs::path own;
};

TEST_F(AiRelay, RequestSizes) {
  make_ai_folder(own, {});
  using Kind = framework::CommandReply::Kind;
  auto r = call_kivo_ai(nlohmann::json::object());
  EXPECT_EQ(r.kind, Kind::error);
  EXPECT_EQ(r.text, "raw body expected");
  r = call_kivo_ai(framework::Bytes{});
  EXPECT_EQ(r.text, "bad size");
  r = call_kivo_ai(framework::Bytes(ai::max_chat_request + 1, 'x'));
  EXPECT_EQ(r.text, "bad size");
  EXPECT_TRUE(standin_starts(own / "llama-server").empty()) << "refused before any start";

  // The largest request goes through whole and comes back whole (the stand-in echoes it).
  framework::Bytes big(ai::max_chat_request, 'a');
  big.front() = '{';
  big.back() = '}';
  r = call_kivo_ai(big);
  ASSERT_EQ(r.kind, Kind::raw) << r.text;
  EXPECT_TRUE(r.bytes == big);
}

TEST_F(AiRelay, KeepsTheServerAndReplacesItWhenEndedOrMoved) {
  make_ai_folder(
      own,
      {.exe_in_root = false, .engine_ok = "e-aaaaaaaaaaaa", .engine_folder = "e-aaaaaaaaaaaa"});
  auto first_exe = own / "e-aaaaaaaaaaaa/llama-server";
  // Plain and chunked answers both arrive decoded.
  EXPECT_EQ(ask(R"({"n":1})"), R"({"n":1})");
  EXPECT_EQ(ask(R"({"stream":true,"n":2})"), R"({"stream":true,"n":2})");
  int pid = held_pid();
  ASSERT_GT(pid, 0);

  // A new model under the same program path: the server stays.
  kivo_test::write_file(own / "model.gguf", "GGUF other model");
  EXPECT_EQ(ask("{}"), "{}");
  EXPECT_EQ(held_pid(), pid);
  EXPECT_EQ(standin_starts(first_exe).size(), 1u);

  // The server died: a new one serves the next request.
  ::kill(pid, SIGKILL);
  // Dead but not yet reaped: only the relay's own question reaps it.
  ASSERT_TRUE(kivo_test::wait_for([&] { return kivo_test::is_zombie(pid); }, 60s));
  EXPECT_EQ(ask("{}"), "{}");
  int second = held_pid();
  EXPECT_NE(second, pid);
  EXPECT_EQ(standin_starts(first_exe).size(), 2u);

  // engine.ok now names another engine: the held server is replaced by that program.
  make_ai_folder(
      own,
      {.exe_in_root = false, .engine_ok = "e-bbbbbbbbbbbb", .engine_folder = "e-bbbbbbbbbbbb"});
  EXPECT_EQ(ask("{}"), "{}");
  EXPECT_FALSE(kivo_test::process_exists(second));
  EXPECT_EQ(standin_starts(own / "e-bbbbbbbbbbbb/llama-server").size(), 1u);
  EXPECT_EQ(held_pid(), standin_starts(own / "e-bbbbbbbbbbbb/llama-server")[0].pid);
}

TEST_F(AiRelay, SecondStartWithoutGraphicsLayers) {
  make_ai_folder(own, {});
  auto exe = own / "llama-server";
  kivo_test::configure_standin(exe, {{"exit_if_ngl", {"999"}}, {"loading_ms", 700}});
  EXPECT_EQ(ask("{}"), "{}");
  auto starts = standin_starts(exe);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].record["ngl"], "999");
  EXPECT_EQ(starts[1].record["ngl"], "0");
  EXPECT_FALSE(kivo_test::process_exists(starts[0].pid));
  EXPECT_EQ(held_pid(), starts[1].pid);
}

TEST_F(AiRelay, BothStartsFail) {
  make_ai_folder(own, {});
  auto exe = own / "llama-server";
  kivo_test::configure_standin(exe, {{"exit_if_ngl", {"999", "0"}}, {"loading_ms", 700}});
  EXPECT_EQ(ask("{}"), "error: the local AI could not start");
  EXPECT_EQ(held_pid(), 0);
  auto starts = standin_starts(exe);
  ASSERT_EQ(starts.size(), 2u);
  for (const auto& s : starts) EXPECT_FALSE(kivo_test::process_exists(s.pid));

  // The second start's own error reaches the page.
  fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ask("{}"), "error: Permission denied (os error 13)");
}

TEST_F(AiRelay, ExchangeFailuresLeaveTheServerRunning) {
  make_ai_folder(own, {});
  auto exe = own / "llama-server";
  const std::pair<const char*, const char*> cases[] = {
      {"status:500", "error: engine 500"},
      {"close", "error: no answer"},
      {"bad_chunk", "error: bad chunk"},
  };
  for (const auto& [mode, expected] : cases) {
    SCOPED_TRACE(mode);
    // The stand-in reads its settings at start: stop it so that the next request starts anew.
    ai::stop_local_ai(*app);
    kivo_test::configure_standin(exe, {{"chat", mode}});
    EXPECT_EQ(ask("{}"), expected);
    int pid = held_pid();
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(kivo_test::process_exists(pid));
  }
}

TEST_F(AiRelay, NoLocalAiNoFolderAndAHeldServerWithoutFolder) {
  EXPECT_EQ(ask("{}"), "error: no local AI");
  make_ai_folder(own, {.model = false});
  EXPECT_EQ(ask("{}"), "error: no local AI");

  // Without an identifier there is no AI folder at all...
  auto nameless = make_app("", {{"ai-start-timeout-ms", "20000"}});
  ASSERT_FALSE(ai::own_ai_folder(*nameless));
  auto r = ai::ask_local_ai(*nameless, bytes("{}"));
  EXPECT_EQ(r.error(), "no folder");

  // ...but a server it already holds is kept and used.
  make_ai_folder(own, {});
  auto started = ai::start_local_ai(own, own / "llama-server", "0", 20s);
  ASSERT_TRUE(started) << started.error();
  {
    auto& state = nameless->state<ai::Ai>();
    std::lock_guard lock(state.lock);
    state.engine = std::make_unique<ai::EngineProcess>(std::move(*started));
  }
  r = ai::ask_local_ai(*nameless, bytes(R"({"kept":true})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::string(r->begin(), r->end()), R"({"kept":true})");
}

TEST_F(AiRelay, StopKillsTheServerAndEmptiesTheState) {
  make_ai_folder(own, {});
  EXPECT_EQ(ask("{}"), "{}");
  int pid = held_pid();
  ai::stop_local_ai(*app);
  EXPECT_EQ(held_pid(), 0);
  EXPECT_FALSE(kivo_test::process_exists(pid));
  ai::stop_local_ai(*app);  // nothing held: nothing happens
}

TEST_F(AiRelay, StopWaitsForAStartInProgressAndStopsItsServer) {
  make_ai_folder(own, {});
  auto exe = own / "llama-server";
  kivo_test::configure_standin(exe, {{"loading_ms", 1500}});
  std::thread chat([&] { (void)ai::ask_local_ai(*app, bytes("{}")); });
  // The start is under way once the stand-in has written its record.
  ASSERT_TRUE(kivo_test::wait_for([&] { return !standin_starts(exe).empty(); }, 30s));
  auto t0 = std::chrono::steady_clock::now();
  ai::stop_local_ai(*app);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 500ms) << "stop did not wait for the start";
  chat.join();
  auto starts = standin_starts(exe);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_FALSE(kivo_test::process_exists(starts[0].pid));
  EXPECT_EQ(held_pid(), 0);
}

TEST_F(AiRelay, TheProgramsEndCancelsAStartInProgress) {
  make_ai_folder(own, {});
  auto exe = own / "llama-server";
  kivo_test::configure_standin(exe, {{"health", "never"}});
  app = make_app("com.tarvex.kivoreview");  // the full start limit of minutes
  app->set_exit_handler([](framework::App& a) { ai::stop_local_ai(a); });
  std::string outcome;
  std::thread chat([&] { outcome = ask("{}"); });
  ASSERT_TRUE(kivo_test::wait_for([&] { return !standin_starts(exe).empty(); }, 30s));
  app->report_exit();
  chat.join();
  EXPECT_EQ(outcome, "error: the local AI could not start");
  auto starts = standin_starts(exe);
  ASSERT_EQ(starts.size(), 1u) << "no second start once the program ends";
  EXPECT_FALSE(kivo_test::process_exists(starts[0].pid));
  EXPECT_EQ(held_pid(), 0);
}

}  // namespace
