// A kill before each step of writing out the update's installer, each followed by a fresh
// start: no installer is left half-written under its name, and the next install runs.
#include <gtest/gtest.h>

#include "faults/fault_run.h"
#include "update/signer.h"
#include "update/update_service.h"

namespace kivo_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class InstallerKilled : public testing::Test, public KilledOperation {
 protected:
  static void SetUpTestSuite() {
    keys_ = new TempHome();
    key_ = new TestKey(make_key(keys_->root(), "release"));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete keys_;
  }

  InstallerKilled() {
    write_file(keys_->root() / "installer", installer);
    json release = {{"version", "2.0.0"},
                    {"url", service.installer_url()},
                    {"signature", base64(sign(*key_, keys_->root() / "installer", {.legacy = false, .trusted_comment = "", .version = "2.0.0"}))}};
    service.answer(200, release.dump());
    service.installer(installer, true);
  }

  // A stand-in installer that notes its path, padded to 200 kB.
  const std::string installer = [] {
    std::string s = "#!/bin/sh\nprintf '%s\\n' \"$0\" > \"$KIVO_TEST_MARK.part\" && mv \"$KIVO_TEST_MARK.part\" "
                    "\"$KIVO_TEST_MARK\"\nexit 0\n#";
    return s + std::string(200'000 - s.size(), 'x');
  }();
  UpdateService service;

  static fs::path tmp(const TempHome& home) { return home.root() / "tmp"; }
  static fs::path mark(const TempHome& home) { return home.root() / "installer-ran"; }
  static std::map<std::string, std::string> env(const TempHome& home) {
    return {{"TMPDIR", tmp(home).string()}, {"KIVO_TEST_MARK", mark(home).string()}};
  }
  std::vector<std::string> options() const {
    return {"--update-endpoint", service.endpoint_template(), "--update-pubkey", key_->public_base64,
            "--update-wait-ms", "3600000"};
  }

  void prepare(TempHome& home) override { fs::create_directories(tmp(home)); }
  std::unique_ptr<FaultRun> start(TempHome& home, long kill_at) override {
    return std::make_unique<FaultRun>(home, kill_at, options(), std::vector<std::string>{}, env(home));
  }
  // Asks for the install and keeps the driver's main loop turning until the driver ends.
  static void install(KivoCall& driver, const std::function<json(const json&)>& call) {
    call({{"cmd", "kivo_update"}, {"args", {{"action", "install"}}}});
    wait_for(
        [&] {
          driver.send({{"wait_ms", 5}});
          return call({{"seen", true}})["kind"] == "no answer";
        },
        60s, 0ms);
  }
  void operate(TempHome&, FaultRun& run) override {
    run.arm();
    install(run.driver(), [&](const json& line) { return run.call(line); });
  }
  void check(TempHome& home, const KillPoint&) override {
    EXPECT_FALSE(fs::exists(mark(home))) << "an installer ran";
    for (const auto& folder : fs::directory_iterator(tmp(home))) {
      auto file = folder.path() / "installer";
      EXPECT_TRUE(!fs::exists(file) || read_file(file) == installer) << "a partial installer under its name";
    }

    KivoCall again(with_env(home), options());
    install(again, [&](const json& line) { return again.call(line); });
    EXPECT_EQ(again.finish(), 0);
    ASSERT_TRUE(wait_for([&] { return fs::exists(mark(home)); }, 30s));
    fs::path started = read_file(mark(home)).substr(0, read_file(mark(home)).find('\n'));
    EXPECT_EQ(read_file(started), installer);
  }
  static std::map<std::string, std::string> with_env(const TempHome& home) {
    auto all = home.env();
    all.merge(env(home));
    return all;
  }

  static inline TempHome* keys_ = nullptr;
  static inline TestKey* key_ = nullptr;
};

TEST_F(InstallerKilled, KilledAtEachStep) { EXPECT_GE(kill_at_each_step(*this), 3); }

}  // namespace
}  // namespace kivo_test
