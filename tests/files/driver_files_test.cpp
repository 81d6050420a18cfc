// The six commands through the dispatcher and the kivo-call driver, as a page reaches them.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_home.h"

namespace kivo_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Sends one kivo_write piece, with the body read by the driver from body_file and the path and
// offset as headers. X-Kivo-Last is added only for the last piece. The result holds the reply's
// kind and body.
json write_piece(KivoCall& driver, const fs::path& body_file, std::string path, std::string at,
                 bool last) {
  json headers = {{"X-Kivo-Path", path}, {"X-Kivo-At", at}};
  if (last) headers["X-Kivo-Last"] = "1";
  return driver.call(
      {{"cmd", "kivo_write"}, {"raw_file", body_file.string()}, {"headers", headers}});
}

TEST(FilesThroughDriver, WriteReadListDeleteRoundTrip) {
  TempHome home;
  KivoCall driver(home.env());
  std::string first(3'000'000, 'a'), second(1'000'000, 'b');
  write_file(home.root() / "p1", first);
  write_file(home.root() / "p2", second);

  // The path header is form-decoded: %2F becomes a folder separator and + a space. Each reply body
  // is the part size so far: 3,000,000, then 4,000,000 after the last piece.
  EXPECT_EQ(write_piece(driver, home.root() / "p1", "plans%2Fm%C3%BCnchen+1.bin", "0", false),
            (json{{"kind", "json"}, {"body", 3'000'000}}));
  EXPECT_EQ(write_piece(driver, home.root() / "p2", "plans%2Fm%C3%BCnchen+1.bin", "3000000",
                        true)["body"],
            4'000'000);
  auto work = fs::canonical(home.documents() / "Kivo");
  EXPECT_EQ(read_file(work / "plans" / "m\xC3\xBCnchen 1.bin"), first + second);

  auto listed = driver.cmd("kivo_list", {{"dir", "plans"}});
  ASSERT_EQ(listed["kind"], "json") << listed;
  ASSERT_EQ(listed["body"].size(), 1u);
  EXPECT_EQ(listed["body"][0]["name"], "m\xC3\xBCnchen 1.bin");
  EXPECT_EQ(listed["body"][0]["size"], 4'000'000);

  auto out = home.root() / "read-back";
  // 20 bytes at 2,999,990 straddle the two pieces, 10 from each. The raw bytes go to the out file.
  auto read = driver.call(
      {{"cmd", "kivo_read"},
       {"args", {{"path", "plans/m\xC3\xBCnchen 1.bin"}, {"at", 2'999'990}, {"len", 20}}},
       {"out", out.string()}});
  EXPECT_EQ(read["kind"], "raw");
  EXPECT_EQ(read_file(out), std::string(10, 'a') + std::string(10, 'b'));

  EXPECT_EQ(driver.cmd("kivo_folder")["body"], work.string());
  EXPECT_EQ(driver.cmd("kivo_show", {{"path", "plans"}}),
            (json{{"kind", "json"}, {"body", nullptr}}));
  // A backslash works as a separator too: this delete removes the file, and the folder then lists
  // empty.
  EXPECT_EQ(driver.cmd("kivo_delete", {{"path", "plans\\m\xC3\xBCnchen 1.bin"}})["body"], nullptr);
  EXPECT_EQ(driver.cmd("kivo_list", {{"dir", "plans"}})["body"], json::array());
  // Arguments are typed, so a string offset fails. kivo_write needs a raw body. Command names
  // match case-sensitively, so a different case comes back as unhandled.
  EXPECT_EQ(driver.cmd("kivo_read", {{"path", "x"}, {"at", "5"}, {"len", 1}})["body"],
            "invalid args `at` for command `kivo_read`: invalid type: string \"5\", expected u64");
  EXPECT_EQ(driver.cmd("kivo_write", {{"path", "x"}})["body"], "raw body expected");
  EXPECT_EQ(driver.cmd("Kivo_write")["kind"], "unhandled");
  EXPECT_EQ(driver.finish(), 0);
}

TEST(FilesThroughDriver, WithoutADocumentsFolderTheHomeFolderHoldsIt) {
  TempHome home;
  // This user-dirs.dirs names only a download folder, with no documents folder, so the working
  // folder is made under the home folder.
  write_file(home.config_home() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  KivoCall driver(home.env());
  EXPECT_EQ(driver.cmd("kivo_folder")["body"], fs::canonical(home.home()).string() + "/Kivo");
  EXPECT_TRUE(fs::is_directory(home.home() / "Kivo"));
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace kivo_test
