// A kill before each step of the AI pack download and its unpacking, each followed by a fresh
// start: the download resumes from what was kept and ends with every file's right content.
#include <gtest/gtest.h>

#include "faults/fault_run.h"
#include "faults/pack_setup.h"

namespace kivo_test {
namespace {

using nlohmann::json;

constexpr char old_engine[] = "e-0123456789ab";

class PackKilled : public testing::Test, public KilledOperation {
 protected:
  PackSetup pack;

  // An engine of an earlier pack is in place; the models are not.
  void prepare(TempHome& home) override {
    write_file(PackSetup::ai_folder(home) / old_engine / "llama-server", "#!/bin/sh\n");
    write_file(PackSetup::ai_folder(home) / "engine.ok", old_engine);
  }
  std::unique_ptr<FaultRun> start(TempHome& home, long kill_at) override {
    return std::make_unique<FaultRun>(home, kill_at, pack.options());
  }
  void operate(TempHome&, FaultRun& run) override {
    run.arm();
    auto last = PackSetup::download([&](const json& line) { return run.call(line); });
    const auto state = last.value("state", std::string());
    EXPECT_TRUE(state == "ready" || state == "gone") << last;
  }

  void check(TempHome& home, const KillPoint&) override {
    auto folder = PackSetup::ai_folder(home);
    auto marker = read_file(folder / "engine.ok");
    EXPECT_TRUE(marker == old_engine || marker == pack.engine_name())
        << "engine.ok holds '" << marker << "'";
    auto kept = pack.expect_kept(folder);
    KivoCall again(home.env(), pack.options());
    pack.expect_resumed(
        folder, [&](const json& line) { return again.call(line); }, kept);
  }
};

TEST_F(PackKilled, KilledAtEachStep) { EXPECT_GE(kill_at_each_step(*this), 20); }

}  // namespace
}  // namespace kivo_test
