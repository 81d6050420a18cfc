// A kill before each step of an IFC split, each followed by a fresh start: every file under a
// final name is complete, and the split run again gives the full output.
#include <gtest/gtest.h>

#include "faults/fault_run.h"
#include "faults/split_setup.h"

namespace kivo_test {
namespace {

namespace fs = std::filesystem;

class SplitKilled : public testing::Test, public KilledOperation {
 protected:
  const std::string model = storeys_model();
  const Files& pieces = model_pieces();
  // An earlier split's output and a file and a folder of the user's.
  const Files before = {{"01-Level-1.ifc", "an older first piece"},
                        {"notes.txt", "the user's notes"}};

  void prepare(TempHome& home) override {
    write_file(model_path(home), model);
    for (const auto& [name, text] : before) write_file(floors_path(home) / name, text);
    write_file(floors_path(home) / "keep" / "a.txt", "kept");
  }
  void operate(TempHome&, FaultRun& run) override {
    run.arm();
    auto answer = run.cmd("kivo_ifc_split", {{"path", "m.ifc"}});
    if (!run.gone()) {
      EXPECT_EQ(answer["kind"], "json") << answer;
    }
  }
  void check(TempHome& home, const KillPoint&) override {
    for (const auto& [name, text] : plain_files(floors_path(home))) {
      if (name.ends_with(".part")) continue;
      auto old = before.find(name);
      auto piece = pieces.find(name);
      bool whole = (old != before.end() && text == old->second) ||
                   (piece != pieces.end() && text == piece->second);
      EXPECT_TRUE(whole) << name << " is neither its old nor its new content (" << text.size()
                         << " bytes)";
    }
    KivoCall again(home.env());
    auto answer = again.cmd("kivo_ifc_split", {{"path", "m.ifc"}});
    ASSERT_EQ(answer["kind"], "json") << answer;
    EXPECT_TRUE(plain_files(floors_path(home)) == pieces) << "the split run again differs";
    EXPECT_EQ(read_file(floors_path(home) / "keep" / "a.txt"), "kept");
  }
};

TEST_F(SplitKilled, KilledAtEachStep) { EXPECT_GE(kill_at_each_step(*this), 100); }

}  // namespace
}  // namespace kivo_test
