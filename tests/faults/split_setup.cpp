/*
 * Builds an IFC text of 33 storeys, each holding three walls, and works out the reference split
 * output once. model_pieces splits that model in a fresh home with a driver run without faults and
 * caches the files it produces; the killed tests compare against them through plain_files.
 */
#include "faults/split_setup.h"

#include <gtest/gtest.h>

#include "support/process.h"

namespace kivo_test {

std::string storeys_model() {
  constexpr int storeys = 33;
  std::string m =
      "ISO-10303-21;\nHEADER;\nFILE_NAME('m.ifc','',(''),(''),'','','');\nENDSEC;\nDATA;\n";
  // The project is #1 and the building #2, and #3 aggregates the building under the project.
  m += "#1=IFCPROJECT('p',$,'P',$);\n#2=IFCBUILDING('b',$,'B',$);\n#3=IFCRELAGGREGATES('a',$,$,$,#"
       "1,(#2));\n";
  std::string storey_list;
  for (int s = 0; s < storeys; ++s) {
    // The storeys take ids 10 to 42, and #4 aggregates all of them under the building.
    int id = 10 + s;
    m += "#" + std::to_string(id) + "=IFCBUILDINGSTOREY('s',$,'Level " + std::to_string(s + 1) +
         "',$);\n";
    storey_list += (s ? ",#" : "#") + std::to_string(id);
  }
  m += "#4=IFCRELAGGREGATES('a',$,$,$,#2,(" + storey_list + "));\n";
  // Each storey uses four ids: storey 1's walls are 1000 to 1002 and its containment is 1003, and
  // storey 2 starts at 1004.
  int id = 1000;
  for (int s = 0; s < storeys; ++s) {
    std::string contained;
    for (int w = 0; w < 3; ++w, ++id) {
      m += "#" + std::to_string(id) + "=IFCWALL('w',$,'Wall',$);\n";
      contained += (w ? ",#" : "#") + std::to_string(id);
    }
    m += "#" + std::to_string(id++) + "=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(" + contained +
         "),#" + std::to_string(10 + s) + ");\n";
  }
  return m + "ENDSEC;\nEND-ISO-10303-21;\n";
}

Files plain_files(const std::filesystem::path& folder) {
  Files files;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file()) files[e.path().filename().string()] = read_file(e.path());
  return files;
}

std::filesystem::path model_path(const TempHome& home) {
  return home.documents() / "Kivo" / "m.ifc";
}
std::filesystem::path floors_path(const TempHome& home) {
  return home.documents() / "Kivo" / "m.ifc.floors";
}

const Files& model_pieces() {
  // The static is built once per process; the split's answer must list 33 pieces.
  static const Files pieces = [] {
    TempHome home;
    write_file(model_path(home), storeys_model());
    KivoCall driver(home.env());
    auto answer = driver.cmd("kivo_ifc_split", {{"path", "m.ifc"}});
    EXPECT_EQ(answer["kind"], "json") << answer;
    EXPECT_EQ(answer["body"]["pieces"].size(), 33u);
    return plain_files(floors_path(home));
  }();
  return pieces;
}

}  // namespace kivo_test
