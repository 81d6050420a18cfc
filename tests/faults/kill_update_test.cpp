// A kill before each step of writing out the update's installer, each followed by a fresh
// start: no installer is left half-written under its name, and the next install runs.
#include <gtest/gtest.h>

#include "faults/fault_run.h"
#include "faults/update_setup.h"

namespace kivo_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class InstallerKilled : public testing::Test, public KilledOperation {
 protected:
  UpdateSetup update;

  // Nothing is placed in the home; the update comes from the UpdateSetup service.
  void prepare(TempHome&) override {}
  std::unique_ptr<FaultRun> start(TempHome& home, long kill_at) override {
    // The driver runs with TMPDIR and KIVO_TEST_MARK pointing into the home, so that installers
    // and the mark can be found there.
    return std::make_unique<FaultRun>(home, kill_at, update.options(), std::vector<std::string>{},
                                      UpdateSetup::env(home));
  }
  void operate(TempHome&, FaultRun& run) override {
    run.arm();
    // The armed run is expected to end with the driver gone rather than with an error.
    EXPECT_EQ(UpdateSetup::install(run.driver(),
                                   [&](const json& line) { return run.call(line); })["state"],
              "gone");
  }
  void check(TempHome& home, const KillPoint&) override {
    // Only a run of the installer script creates the mark.
    EXPECT_FALSE(fs::exists(UpdateSetup::mark(home))) << "an installer ran";
    // Each folder under TMPDIR is checked for a file named "installer".
    for (const auto& folder : fs::directory_iterator(UpdateSetup::tmp(home))) {
      auto file = folder.path() / "installer";
      EXPECT_TRUE(!fs::exists(file) || read_file(file) == update.installer())
          << "a partial installer under its name";
    }
    KivoCall again(UpdateSetup::env(home), update.options());
    UpdateSetup::install(again, [&](const json& line) { return again.call(line); });
    EXPECT_EQ(again.finish(), 0);
    // The installer writes the mark as a part file and then renames it, so once the mark exists it
    // holds a whole line.
    ASSERT_TRUE(wait_for([&] { return fs::exists(UpdateSetup::mark(home)); }, 30s));
    auto lines = read_file(UpdateSetup::mark(home));
    // The mark's first line is the installer's $0, which must hold the complete installer.
    EXPECT_EQ(read_file(lines.substr(0, lines.find('\n'))), update.installer());
  }
};

TEST_F(InstallerKilled, KilledAtEachStep) { EXPECT_GE(kill_at_each_step(*this), 5); }

}  // namespace
}  // namespace kivo_test
