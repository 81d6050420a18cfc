// A kill before each step of an IFC split, each followed by a fresh start: every file under a
// final name is complete, and the split run again gives the full output.
#include <gtest/gtest.h>

#include <map>

#include "faults/fault_run.h"

namespace kivo_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using Files = std::map<std::string, std::string>;

// 33 storeys, so that the pieces come in two batches.
std::string model() {
  constexpr int storeys = 33;
  std::string m = "ISO-10303-21;\nHEADER;\nFILE_NAME('m.ifc','',(''),(''),'','','');\nENDSEC;\nDATA;\n";
  m += "#1=IFCPROJECT('p',$,'P',$);\n#2=IFCBUILDING('b',$,'B',$);\n#3=IFCRELAGGREGATES('a',$,$,$,#1,(#2));\n";
  std::string storey_list;
  for (int s = 0; s < storeys; ++s) {
    int id = 10 + s;
    m += "#" + std::to_string(id) + "=IFCBUILDINGSTOREY('s',$,'Level " + std::to_string(s + 1) + "',$);\n";
    storey_list += (s ? ",#" : "#") + std::to_string(id);
  }
  m += "#4=IFCRELAGGREGATES('a',$,$,$,#2,(" + storey_list + "));\n";
  int id = 1000;
  for (int s = 0; s < storeys; ++s) {
    std::string contained;
    for (int w = 0; w < 3; ++w, ++id) {
      m += "#" + std::to_string(id) + "=IFCWALL('w',$,'Wall',$);\n";
      contained += (w ? ",#" : "#") + std::to_string(id);
    }
    m += "#" + std::to_string(id++) + "=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(" + contained + "),#" +
         std::to_string(10 + s) + ");\n";
  }
  return m + "ENDSEC;\nEND-ISO-10303-21;\n";
}

Files plain_files(const fs::path& folder) {
  Files files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) files[e.path().filename().string()] = read_file(e.path());
  return files;
}

class SplitKilled : public testing::Test, public KilledOperation {
 protected:
  static void SetUpTestSuite() {
    source_ = new std::string(model());
    TempHome home;
    write_file(source(home), *source_);
    KivoCall driver(home.env());
    auto answer = driver.cmd("kivo_ifc_split", {{"path", "m.ifc"}});
    ASSERT_EQ(answer["kind"], "json") << answer;
    ASSERT_EQ(answer["body"]["pieces"].size(), 33u);
    pieces_ = new Files(plain_files(floors(home)));
  }
  static void TearDownTestSuite() {
    delete source_;
    delete pieces_;
  }

  static fs::path source(const TempHome& home) { return home.documents() / "Kivo" / "m.ifc"; }
  static fs::path floors(const TempHome& home) { return home.documents() / "Kivo" / "m.ifc.floors"; }

  // An earlier split's output, a file of the user's and a folder of the user's.
  const Files before = {{"01-Level-1.ifc", "an older first piece"}, {"notes.txt", "the user's notes"}};

  void prepare(TempHome& home) override {
    write_file(source(home), *source_);
    for (const auto& [name, text] : before) write_file(floors(home) / name, text);
    write_file(floors(home) / "keep" / "a.txt", "kept");
  }
  void operate(TempHome&, FaultRun& run) override {
    run.arm();
    auto answer = run.cmd("kivo_ifc_split", {{"path", "m.ifc"}});
    if (!run.gone()) {
      EXPECT_EQ(answer["kind"], "json") << answer;
    }
  }
  void check(TempHome& home, const KillPoint&) override {
    for (const auto& [name, text] : plain_files(floors(home))) {
      if (name.ends_with(".part")) continue;
      auto old = before.find(name);
      auto piece = pieces_->find(name);
      bool whole = (old != before.end() && text == old->second) || (piece != pieces_->end() && text == piece->second);
      EXPECT_TRUE(whole) << name << " is neither its old nor its new content (" << text.size() << " bytes)";
    }
    KivoCall again(home.env());
    auto answer = again.cmd("kivo_ifc_split", {{"path", "m.ifc"}});
    ASSERT_EQ(answer["kind"], "json") << answer;
    EXPECT_TRUE(plain_files(floors(home)) == *pieces_) << "the split run again differs";
    EXPECT_EQ(read_file(floors(home) / "keep" / "a.txt"), "kept");
  }

  static inline std::string* source_ = nullptr;
  static inline Files* pieces_ = nullptr;
};

TEST_F(SplitKilled, KilledAtEachStep) { EXPECT_GE(kill_at_each_step(*this), 100); }

}  // namespace
}  // namespace kivo_test
