// The split shares its work among threads: the index pass by ranges of the file, the pieces
// by thread. However it is shared, every piece file and the answer are the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "ifcsplit/ifcsplit.h"
#include "support/process.h"
#include "support/temp_home.h"

using namespace kivo_desktop::ifcsplit;
namespace fs = std::filesystem;

namespace {

const fs::path shared_dir = fs::path(KIVO_SHARED_DIR);

// Every file of the folder by name.
std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out[e.path().filename().string()] = kivo_test::read_file(e.path());
  return out;
}

// A generated building with storeys, spaces, openings and relations across storeys.
fs::path generated(const fs::path& dir, int storeys, int elements) {
  fs::path model = dir / ("gen-" + std::to_string(storeys) + ".ifc");
  kivo_test::Child gen({"python3", (shared_dir / "tools" / "ifcgen" / "gen.py").string(),
                        "--storeys", std::to_string(storeys), "--elements-per-storey",
                        std::to_string(elements), "--seed", "5", model.string()},
                       {}, false);
  while (gen.read_line()) {
  }
  EXPECT_EQ(gen.wait(), 0);
  return model;
}

}  // namespace

TEST(IfcSplitThreads, SameFilesHoweverTheWorkIsShared) {
  // The real models and the generator are in the shared folder beside the clone.
  if (!fs::is_directory(shared_dir))
    GTEST_SKIP() << "needs the shared folder beside this clone: " << shared_dir.string();
  kivo_test::TempHome tmp;
  std::vector<fs::path> models;
  for (const auto& e : fs::directory_iterator(shared_dir / "data" / "ifc"))
    if (e.path().extension() == ".ifc") models.push_back(e.path());
  std::sort(models.begin(), models.end());
  models.push_back(generated(tmp.root(), 3, 12));
  models.push_back(generated(tmp.root(), 40, 2));

  const SplitOptions one_thread{1, std::size_t{1} << 30};
  const SplitOptions shared_out[] = {{4, 4096}, {3, 777}};
  for (const fs::path& model : models) {
    SCOPED_TRACE(model.filename().string());
    fs::path base = tmp.root() / "one";
    fs::create_directories(base);
    auto expected = clear_and_split_ifc(model, base, one_thread);
    ASSERT_TRUE(expected.has_value()) << expected.error();
    ASSERT_FALSE(expected->empty());
    auto expected_files = files_of(base);
    for (const SplitOptions& options : shared_out) {
      SCOPED_TRACE("threads " + std::to_string(options.threads) + " ranges " +
                   std::to_string(options.range_bytes));
      fs::path out = tmp.root() / "many";
      fs::create_directories(out);
      auto pieces = clear_and_split_ifc(model, out, options);
      ASSERT_TRUE(pieces.has_value()) << pieces.error();
      EXPECT_EQ(ifc_split_result_json("d", *pieces), ifc_split_result_json("d", *expected));
      EXPECT_TRUE(files_of(out) == expected_files);
    }
  }
}
