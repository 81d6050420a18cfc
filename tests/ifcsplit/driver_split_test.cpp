// kivo_ifc_split through the dispatcher and the kivo-call driver, as a page reaches it.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_home.h"

namespace kivo_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Drives the kivo_ifc_split command through the kivo-call driver against a temporary home, with
// paths given relative to the Kivo folder in Documents. The model holds one building, one storey
// named Level 1 and one wall contained in that storey, so a good split yields exactly one piece.
// One test repeats the split over an existing floors folder. The other runs a table of bad and
// edge arguments through one driver and checks each answer's kind and body.
const std::string model =
    "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n"
    "#1=IFCBUILDING('b',$,'B',$);\n#2=IFCBUILDINGSTOREY('s',$,'Level 1',$);\n"
    "#3=IFCRELAGGREGATES('a',$,$,$,#1,(#2));\n#4=IFCWALL('w',$,'W',$);\n"
    "#5=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#4),#2);\nENDSEC;\nEND-ISO-10303-21;\n";

TEST(IfcSplitThroughDriver, SplitsAndReplaces) {
  TempHome home;
  fs::path work = home.documents() / "Kivo";
  // The model has an upper-case .IFC extension and the command is given a backslash path; the
  // expected answer shows that both are accepted.
  write_file(work / "plans" / "House.IFC", model);
  write_file(work / "plans" / "House.IFC.floors" / "notes.txt", "old");
  write_file(work / "plans" / "House.IFC.floors" / "keep" / "a.txt", "kept");
  KivoCall driver(home.env());
  // The second run splits into a floors folder the first run already filled, and it must give the
  // same answer.
  for (int run = 0; run < 2; ++run) {
    auto answer = driver.cmd("kivo_ifc_split", {{"path", "plans\\House.IFC"}});
    ASSERT_EQ(answer["kind"], "json") << answer;
    // The expected byte count is read from the piece on disk, so the answer's bytes must equal the
    // written file's size.
    std::uint64_t bytes = fs::file_size(work / "plans" / "House.IFC.floors" / "01-Level-1.ifc");
    EXPECT_EQ(answer["body"],
              json::parse(R"({"dir":"plans\\House.IFC.floors","pieces":[{"file":"01-Level-1.ifc",)"
                          R"("name":"Level 1","elements":1,"bytes":)" +
                          std::to_string(bytes) + "}]}"));
  }
  // Plain files left in the floors folder are removed, while its subfolders and their files are
  // kept.
  EXPECT_FALSE(fs::exists(work / "plans" / "House.IFC.floors" / "notes.txt"));
  EXPECT_EQ(read_file(work / "plans" / "House.IFC.floors" / "keep" / "a.txt"), "kept");
  EXPECT_EQ(driver.finish(), 0);
}

TEST(IfcSplitThroughDriver, Refusals) {
  TempHome home;
  fs::path work = home.documents() / "Kivo";
  // DATA without ENDSEC and with no storey: the split succeeds with no pieces and still creates an
  // empty floors folder.
  write_file(work / "empty.ifc", "ISO-10303-21;\nDATA;\n#1=IFCPROJECT('p',$,'P',$);\n");
  write_file(work / "text.ifc", "hello\n");
  fs::create_directories(work / "folder.ifc");
  // The model sits five folders down, so pieces in its floors folder would be seven levels deep,
  // and the command refuses it.
  write_file(work / "a/b/c/d/e/deep.ifc", model);
  write_file(work / "a/b/c/d/e/ok/" / (std::string(150, 'n') + ".ifc"), model);
  KivoCall driver(home.env());
  struct Case {
    json args;
    std::string kind, body;
  };
  // The cases share one driver and run in order, and only the last succeeds. The extension must be
  // exactly .ifc. A path leaving the folder is refused before any lookup, and a directory named
  // like a model counts as not found.
  const Case cases[] = {
      {json::object(), "error",
       "invalid args `path` for command `kivo_ifc_split`: command kivo_ifc_split missing required "
       "key path"},
      {{{"path", "model.ifcx"}}, "error", "not an IFC file"},
      {{{"path", "model.ifc.bak"}}, "error", "not an IFC file"},
      {{{"path", "model.if"}}, "error", "not an IFC file"},
      {{{"path", "../model.ifc"}}, "error", "bad path"},
      {{{"path", "missing.ifc"}}, "error", "not found"},
      {{{"path", "nofolder/missing.ifc"}}, "error", "not found"},
      {{{"path", "folder.ifc"}}, "error", "not found"},
      {{{"path", "a/b/c/d/e/deep.ifc"}}, "error", "bad path"},  // its pieces would be 7 deep
      {{{"path", "a/b/c/d/e/ok/" + std::string(150, 'n') + ".ifc"}}, "error", "bad path"},
      {{{"path", "text.ifc"}}, "error", "not an IFC file (no DATA section)"},
      {{{"path", "empty.ifc"}}, "json", R"({"dir":"empty.ifc.floors","pieces":[]})"},
  };
  for (const Case& c : cases) {
    auto answer = driver.cmd("kivo_ifc_split", c.args);
    EXPECT_EQ(answer["kind"], c.kind) << c.args;
    // Success bodies are compared as parsed JSON, so key order and spacing don't matter; error
    // bodies must match the text exactly.
    if (c.kind == "json")
      EXPECT_EQ(answer["body"], json::parse(c.body)) << c.args;
    else
      EXPECT_EQ(answer["body"], c.body) << c.args;
  }
  EXPECT_TRUE(fs::is_empty(work / "empty.ifc.floors"));
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace kivo_test
