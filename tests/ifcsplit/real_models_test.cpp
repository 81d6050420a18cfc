// Splits each real model and checks the pieces with the independent reader (ifccheck).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "ifcsplit/ifcsplit.h"
#include "support/process.h"
#include "support/temp_home.h"

using namespace kivo_desktop::ifcsplit;
namespace fs = std::filesystem;

namespace {

const fs::path models = fs::path(KIVO_SHARED_DIR) / "data" / "ifc";

std::vector<std::string> model_names() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(models, ec))
    if (e.path().extension() == ".ifc") out.push_back(e.path().stem().string());
  std::sort(out.begin(), out.end());
  return out;
}

class RealModel : public testing::TestWithParam<std::string> {};
// Without the shared folder there is no model to run it with; RealModels.Present says so.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealModel);

}  // namespace

// The models and the reader's packages come with the shared folder beside the clone; a clone
// on its own skips these tests and says why.
TEST(RealModels, Present) {
  if (!fs::is_directory(models))
    GTEST_SKIP() << models.string() << " is absent: no real models to split";
  EXPECT_GE(model_names().size(), 10u);
}

TEST_P(RealModel, PiecesOpenAndMatchTheSource) {
  ASSERT_TRUE(fs::exists(fs::path(IFCCHECK_DIR) / "node_modules" / "web-ifc" / "package.json"))
      << "the IFC reader is not set up in " << IFCCHECK_DIR << ": run scripts/setup";
  kivo_test::TempHome tmp;
  fs::path model = models / (GetParam() + ".ifc");
  fs::path out = tmp.root() / "model.ifc.floors";
  fs::create_directories(out);
  auto pieces = clear_and_split_ifc(model, out);
  ASSERT_TRUE(pieces.has_value()) << pieces.error();
  ASSERT_FALSE(pieces->empty());
  fs::path answer = tmp.root() / "answer.json";
  kivo_test::write_file(answer, ifc_split_result_json("model.ifc.floors", *pieces));

  kivo_test::Child check({"node", std::string(IFCCHECK_DIR) + "/check.mjs", "--pieces",
                          out.string(), "--source", model.string(), "--result", answer.string()},
                         {}, false);
  std::string last, all;
  while (auto line = check.read_line(std::chrono::seconds(90))) {
    last = *line;
    all += *line + "\n";
  }
  int code = check.wait();
  ASSERT_FALSE(last.empty()) << "ifccheck printed nothing";
  auto summary = nlohmann::json::parse(last);
  // Exit code 0: every piece opened and every check passed (header, roots, ancestors,
  // each owned element in exactly one piece, no dangling reference, the answer's sizes).
  EXPECT_EQ(code, 0) << all;
  EXPECT_EQ(summary.value("pieces", 0), static_cast<int>(pieces->size()));
  EXPECT_EQ(summary.value("all_open", false), true);
  EXPECT_EQ(summary.value("elements_in_two_pieces", -1), 0);
  EXPECT_EQ(summary.value("dangling_refs", -1), 0);
}

INSTANTIATE_TEST_SUITE_P(Shared, RealModel, testing::ValuesIn(model_names()),
                         [](const testing::TestParamInfo<std::string>& p) {
                           std::string name = p.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });
