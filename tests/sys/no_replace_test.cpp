// Placing a file under a free name: nothing that exists is replaced or followed.
#include "sys/no_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace kivo_desktop::sys {
namespace {

namespace fs = std::filesystem;
using kivo_test::read_file;
using kivo_test::write_file;

// numbered_name puts " (n)" before the last dot only. A name without a dot, or whose only dot
// leads it, gets the suffix at the end. n of 0 keeps the name as it is. Example: "archive.tar.gz"
// with 1 splits at ".gz" and gives "archive.tar (1).gz".
TEST(FreeName, NumberedNames) {
  const struct {
    const char* name;
    unsigned n;
    const char* want;
  } cases[] = {
      {"report.pdf", 0, "report.pdf"},
      {"report.pdf", 1, "report (1).pdf"},
      {"report.pdf", 12, "report (12).pdf"},
      {"plan", 2, "plan (2)"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {".hidden", 1, ".hidden (1)"},
      {"Plan Ü.ifc", 1, "Plan Ü (1).ifc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(numbered_name(c.name, c.n), fs::path(c.want)) << c.name << " " << c.n;
}

// The wanted names are taken by a file, a folder and a dangling link. Each kind is skipped the
// same way. The two "report.pdf" moves show the counter continuing past every taken number, first
// to (3) and then to (4).
TEST(FreeName, MovesPastEveryTakenName) {
  kivo_test::TempHome home;
  const fs::path dir = home.downloads(), outside = home.root() / "outside.txt";
  write_file(dir / "report.pdf", "mine");
  fs::create_directory(dir / "report (1).pdf");
  write_file(dir / "report (2).pdf", "mine 2");
  // Following this link would create outside.txt. The last check, that outside.txt does not exist,
  // shows the move never wrote through it.
  fs::create_symlink(outside, dir / "link.txt");  // dangling
  write_file(dir / "plan", "mine");
  const struct {
    const char* wanted;
    const char* got;
  } cases[] = {
      {"report.pdf", "report (3).pdf"}, {"report.pdf", "report (4).pdf"},
      {"link.txt", "link (1).txt"},     {"plan", "plan (1)"},
      {"fresh.txt", "fresh.txt"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each move gets its own source with distinct content, "download 1", "download 2" and so on.
    // Reading the result therefore proves which source landed under which name and that the source
    // itself is gone.
    const fs::path from = home.root() / ("incoming-" + std::to_string(++n));
    write_file(from, "download " + std::to_string(n));
    auto got = move_to_free_name(from, dir / c.wanted);
    ASSERT_TRUE(got.has_value()) << c.wanted << ": " << got.error();
    EXPECT_EQ(*got, dir / c.got);
    EXPECT_EQ(read_file(*got), "download " + std::to_string(n));
    EXPECT_FALSE(fs::exists(from));
  }
  EXPECT_EQ(read_file(dir / "report.pdf"), "mine");
  EXPECT_EQ(read_file(dir / "report (2).pdf"), "mine 2");
  EXPECT_EQ(read_file(dir / "plan"), "mine");
  EXPECT_TRUE(fs::is_directory(dir / "report (1).pdf"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_FALSE(fs::exists(outside));
}

TEST(FreeName, NoNameOrNoSourceLosesNothing) {
  kivo_test::TempHome home;
  const fs::path from = home.root() / "incoming";
  write_file(from, "data");
  for (const fs::path& wanted :
       {home.downloads() / "", home.downloads() / ".", home.downloads() / ".."}) {
    auto got = move_to_free_name(from, wanted);
    ASSERT_FALSE(got.has_value()) << wanted;
    EXPECT_EQ(got.error(), "Invalid argument (os error 22)");
  }
  auto got = move_to_free_name(home.root() / "missing", home.downloads() / "x.txt");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(from), "data");
  EXPECT_FALSE(fs::exists(home.downloads() / "x.txt"));
}

// Two calls with the same prefix must give two different folders, both inside the given parent.
// Their permission bits must be 0700, so only the owner can enter. A missing parent reports
// ENOENT's text.
TEST(PrivateFolder, NewEachTimeAndOnlyForTheUser) {
  kivo_test::TempHome home;
  auto a = create_private_folder(home.downloads(), ".work-");
  auto b = create_private_folder(home.downloads(), ".work-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), home.downloads());
  EXPECT_TRUE(a->filename().string().starts_with(".work-"));
  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, so only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto missing = create_private_folder(home.root() / "missing", ".work-");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kivo_desktop::sys
