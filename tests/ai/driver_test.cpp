// Through the kivo-call driver: the commands over the dispatcher, and the stop at exit.
#include <signal.h>

#include <gtest/gtest.h>

#include "ai_fixture.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kivo_test::KivoCall;
using kivo_test::TempHome;

TEST(AiDriver, CommandsAnswerThroughTheDispatcher) {
  TempHome home;
  auto source = home.root() / "stick/ai";
  kivo_test::make_ai_folder(source, {.mmproj = true});
  KivoCall kc(home.env(), {"--identifier", "com.tarvex.kivoreview", "--pick-folder", source.parent_path().string()});
  EXPECT_EQ(kc.cmd("kivo_ai_ready"), nlohmann::json::parse(R"({"kind":"json","body":{"ready":false,"vision":false}})"));
  EXPECT_EQ(kc.call({{"cmd", "kivo_ai"}, {"args", {{"x", 1}}}}),
            nlohmann::json::parse(R"({"kind":"error","body":"raw body expected"})"));
  EXPECT_EQ(kc.cmd("kivo_ai_add"), nlohmann::json::parse(R"({"kind":"json","body":{"ready":true,"vision":true}})"));
  EXPECT_EQ(kc.cmd("kivo_ai_ready"), nlohmann::json::parse(R"({"kind":"json","body":{"ready":true,"vision":true}})"));
  EXPECT_TRUE(fs::is_regular_file(home.data_home() / "com.tarvex.kivoreview/ai/model.gguf"));
  EXPECT_EQ(kc.finish(), 0);
}

TEST(AiDriver, ExitStopsARunningServer) {
  TempHome home;
  auto own = home.data_home() / "com.tarvex.kivoreview/ai";
  kivo_test::make_ai_folder(own, {});
  auto request = home.root() / "request.json";
  kivo_test::write_file(request, R"({"messages":[]})");

  KivoCall kc(home.env(), {"--identifier", "com.tarvex.kivoreview", "--ai-start-timeout-ms", "20000"});
  auto answer = kc.call({{"cmd", "kivo_ai"}, {"raw_file", request.string()}});
  ASSERT_EQ(answer["kind"], "raw") << answer.dump();
  EXPECT_EQ(answer["len"], 15);
  auto starts = kivo_test::standin_starts(own / "llama-server");
  ASSERT_EQ(starts.size(), 1u);
  int pid = starts[0].pid;
  EXPECT_TRUE(kivo_test::process_exists(pid));

  // The end of input is the end of the event loop: the exit event must take the server along.
  EXPECT_EQ(kc.finish(), 0);
  EXPECT_TRUE(kivo_test::wait_for([&] { return !kivo_test::process_exists(pid); }, 5s))
      << "the server outlived the program";
  if (kivo_test::process_exists(pid)) ::kill(pid, SIGKILL);
}

}  // namespace
