// The local AI server ends with the program, however the program ends. This test program
// adopts orphaned descendants, so a server the driver left behind stays visible here:
// still running, or dead and waiting for us to reap it.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <functional>

#include "ai/ai_fixture.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "update/signer.h"
#include "update/update_service.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

bool running(int pid) { return kivo_test::process_exists(pid) && !kivo_test::is_zombie(pid); }

void reap_adopted() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

class ProgramEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override { reap_adopted(); }
};

// The driver with a local AI server running and a signed update on offer.
struct Session {
  Session() : key(kivo_test::make_key(home.root(), "release")) {
    kivo_test::make_ai_folder(ai_folder(), {});
    fs::create_directories(home.root() / "tmp");
    std::string installer = "#!/bin/sh\nexit 0\n";
    kivo_test::write_file(home.root() / "installer", installer);
    auto signature = kivo_test::sign(key, home.root() / "installer",
                                     {.legacy = false, .trusted_comment = "", .version = "2.0.0"});
    json release = {{"version", "2.0.0"},
                    {"url", service.installer_url()},
                    {"signature", kivo_test::base64(signature)}};
    service.answer(200, release.dump());
    service.installer(installer, true);
    auto env = home.env();
    env["TMPDIR"] = (home.root() / "tmp").string();
    driver.emplace(env, std::vector<std::string>{
                            "--identifier", "com.tarvex.kivoreview", "--ai-start-timeout-ms",
                            "20000", "--update-endpoint", service.endpoint_template(),
                            "--update-pubkey", key.public_base64, "--update-wait-ms", "3600000"});
  }
  fs::path ai_folder() const { return home.data_home() / "com.tarvex.kivoreview/ai"; }

  // Starts the server with a chat request; its process id.
  int start_server() {
    auto request = home.root() / "request.json";
    kivo_test::write_file(request, R"({"messages":[]})");
    auto answer = driver->call({{"cmd", "kivo_ai"}, {"raw_file", request.string()}});
    EXPECT_EQ(answer["kind"], "raw") << answer.dump();
    auto starts = kivo_test::standin_starts(ai_folder() / "llama-server");
    return starts.size() == 1 ? starts[0].pid : 0;
  }

  kivo_test::TempHome home;
  kivo_test::TestKey key;
  kivo_test::UpdateService service;
  std::optional<kivo_test::KivoCall> driver;
};

struct Ending {
  const char* name;
  std::function<int(Session&)> end;  // the driver's exit code
  int code;
  bool by_the_program;  // the program stops and reaps the server itself
};

TEST_F(ProgramEnd, TheLocalAiServerNeverOutlivesTheProgram) {
  const Ending endings[] = {
      {"input ends", [](Session& s) { return s.driver->finish(); }, 0, true},
      {"update installed",
       [](Session& s) {
         s.driver->cmd("kivo_update", {{"action", "install"}});
         // Keep the driver's main loop turning until the install has ended it.
         bool ended = kivo_test::wait_for(
             [&] {
               if (s.driver->child().ended()) return true;
               s.driver->send({{"wait_ms", 20}});
               return false;
             },
             60s);
         if (!ended) {
           ADD_FAILURE() << "the install did not end the program: "
                         << s.driver->cmd("kivo_update").dump();
           s.driver->child().kill(SIGKILL);
         }
         return s.driver->child().wait();
       },
       0, true},
      {"killed",
       [](Session& s) {
         s.driver->child().kill(SIGKILL);
         return s.driver->child().wait();
       },
       128 + SIGKILL, false},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    Session session;
    int pid = session.start_server();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(running(pid));
    EXPECT_EQ(ending.end(session), ending.code);
    if (ending.by_the_program)
      EXPECT_FALSE(kivo_test::process_exists(pid))
          << "the program did not stop and reap the server";
    else
      EXPECT_TRUE(kivo_test::wait_for([&] { return !running(pid); }, 10s))
          << "the server outlived the program";
    if (running(pid)) ::kill(pid, SIGKILL);
    reap_adopted();
  }
}

}  // namespace
