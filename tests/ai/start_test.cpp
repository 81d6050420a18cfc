// Starting the local AI server: key, arguments, environment, descriptors, health polling, failures.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>

#include "ai/ai.h"
#include "ai/engine.h"
#include "ai_fixture.h"

namespace {
namespace fs = std::filesystem;
using namespace kivo_desktop;
using namespace std::chrono_literals;
using kivo_test::make_ai_folder;

// Fixture whose scratch() gives each test its own folder for the AI files.
class AiStart : public kivo_test::AiFixture {};

// regex_match must match the whole string, so only exactly 32 lowercase hex digits pass, which is
// 16 bytes in hex; uppercase digits or a trailing newline fail.
bool is_key(const std::string& k) { return std::regex_match(k, std::regex("[0-9a-f]{32}")); }

TEST_F(AiStart, KeyIsSixteenRandomBytesInHex) {
  // Two keys made one after the other must differ, so a fixed or repeated key fails at the last
  // check.
  auto a = ai::make_key(), b = ai::make_key();
  // Both results are checked before they are dereferenced, since a failed result holds no key.
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(is_key(*a)) << *a;
  EXPECT_NE(*a, *b);
}

TEST_F(AiStart, StartsWithItsArgumentsKeyInEnvironmentAndNothingInherited) {
  // Inherited settings the server must not see, and a descriptor it must not get.
  ::setenv("LLAMA_ARG_MMPROJ", "/elsewhere/mmproj.gguf", 1);
  ::setenv("LLAMA_API_KEY", "stale", 1);
  // Opened without O_CLOEXEC, so a child started by plain fork and exec would inherit it.
  // Requiring 3 or more keeps it off the standard streams, so a leak shows in the record's
  // descriptor list as an extra entry.
  int stray = ::open("/dev/zero", O_RDONLY);  // without close-on-exec
  ASSERT_GE(stray, 3);

  // Both passes run with the same inherited variables and stray descriptor; only the projector
  // argument differs between them.
  for (bool vision : {false, true}) {
    SCOPED_TRACE(vision ? "with projector" : "without projector");
    auto dir = scratch() / (vision ? "v" : "plain");
    // engine.ok and the engine folder name the same folder, and the executable is not in the root,
    // so engine_exe_path must resolve into that folder, as the next check shows.
    make_ai_folder(dir, {.mmproj = vision,
                         .exe_in_root = false,
                         .engine_ok = "e-00000000000a",
                         .engine_folder = "e-00000000000a"});
    auto exe = ai::engine_exe_path(dir);
    ASSERT_EQ(exe, dir / "e-00000000000a/llama-server");
    kivo_test::configure_standin(exe, {{"refuse_ms", 300}, {"loading_ms", 900}});

    auto t0 = std::chrono::steady_clock::now();
    // "999" is the value that must reach the server as its -ngl argument; 20 s is the limit for
    // the health check to succeed.
    auto engine = ai::start_local_ai(dir, exe, "999", 20s);
    ASSERT_TRUE(engine) << engine.error();
    // Refused, then 503 while loading: polled until the health check answered.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1200ms);
    EXPECT_TRUE(is_key(engine->key));
    EXPECT_EQ(engine->exe, exe);

    auto starts = kivo_test::standin_starts(exe);
    // Exactly one start: refused or loading health checks must be polled again, not answered by
    // starting the server a second time.
    ASSERT_EQ(starts.size(), 1u);
    const auto& rec = starts[0].record;
    EXPECT_EQ(starts[0].pid, engine->child.pid());
    // The whole argument vector is compared, so order matters; the port is whatever start_local_ai
    // chose, read back from the engine.
    std::vector<std::string> args = {"-m",         (dir / "model.gguf").string(),
                                     "--host",     "127.0.0.1",
                                     "--port",     std::to_string(engine->port),
                                     "-c",         "8192",
                                     "--parallel", "1",
                                     "-ngl",       "999"};
    if (vision) {
      args.emplace_back("--mmproj");
      args.push_back((dir / "mmproj.gguf").string());
    }
    // The inherited LLAMA_ARG_MMPROJ must not add a projector in the plain pass.
    EXPECT_EQ(rec["argv"].get<std::vector<std::string>>(), args);
    EXPECT_EQ(rec["key"], engine->key);
    // The child must see exactly one LLAMA_ variable, the key, so the inherited LLAMA_ARG_MMPROJ
    // is removed and the stale key is replaced by engine->key.
    EXPECT_EQ(rec["llama_vars"], nlohmann::json::array({"LLAMA_API_KEY"}));
    EXPECT_EQ(rec["cwd"], exe.parent_path().string());
    // Descriptors 0 to 2 must point at /dev/null; any other descriptor the child holds, the stray
    // one included, fails the test.
    for (const auto& [fd, target] : rec["fds"].items()) {
      if (fd == "0" || fd == "1" || fd == "2")
        EXPECT_EQ(target, "/dev/null") << fd;
      else
        ADD_FAILURE() << "descriptor " << fd << " inherited: " << target;
    }

    int pid = engine->child.pid();
    // After terminate returns, no process with this pid may remain.
    engine->child.terminate();
    EXPECT_FALSE(kivo_test::process_exists(pid));
  }
  ::close(stray);
  ::unsetenv("LLAMA_ARG_MMPROJ");
  ::unsetenv("LLAMA_API_KEY");
}

TEST_F(AiStart, FailsWhenTheServerEndsOrNeverGetsReady) {
  auto dir = scratch() / "ai";
  make_ai_folder(dir, {});
  auto exe = dir / "llama-server";

  // Ends while loading: noticed at the next poll, not when the limit is up.
  kivo_test::configure_standin(exe, {{"loading_ms", 600000}, {"exit_if_ngl", {"999"}}});
  const auto limit = 60s;
  auto t0 = std::chrono::steady_clock::now();
  auto r = ai::start_local_ai(dir, exe, "999", limit);
  EXPECT_EQ(r.error(), "the local AI could not start");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, limit) << "waited for the limit";

  // Loads forever: given up after the limit, and killed.
  kivo_test::configure_standin(exe, {{"loading_ms", 600000}});
  t0 = std::chrono::steady_clock::now();
  // With "0" the exit rule does not fire and loading never ends, so the full 1500 ms must pass
  // before giving up.
  r = ai::start_local_ai(dir, exe, "0", 1500ms);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.error(), "the local AI could not start");
  EXPECT_GE(took, 1500ms);
  auto starts = kivo_test::standin_starts(exe);
  // One start per call; both processes, the one that exited and the one that outlived the limit,
  // must be gone.
  ASSERT_EQ(starts.size(), 2u);
  for (const auto& s : starts) EXPECT_FALSE(kivo_test::process_exists(s.pid));
}

TEST_F(AiStart, ProgramThatCannotStartGivesTheSystemText) {
  auto dir = scratch() / "ai";
  make_ai_folder(dir, {.exe_in_root = false});
  // The folder was made without an executable in the root, so the path does not exist; the error
  // text is the system's message with errno 2.
  EXPECT_EQ(ai::start_local_ai(dir, dir / "llama-server", "999", 1s).error(),
            "No such file or directory (os error 2)");
  kivo_test::write_file(dir / "llama-server", "not a program");
  // A file with owner read and write but no execute bit cannot be run, giving errno 13.
  fs::permissions(dir / "llama-server", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ai::start_local_ai(dir, dir / "llama-server", "999", 1s).error(),
            "Permission denied (os error 13)");
}

}  // namespace
