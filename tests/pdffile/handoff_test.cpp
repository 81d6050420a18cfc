// A later launch hands its PDFs to the running instance, which tells the page once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "pdf_driver.h"

namespace kivo_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string more(const std::string& indexes) {
  return "window.__kivoPdfMore && window.__kivoPdfMore([" + indexes + "]);";
}

class Handoff : public ::testing::Test {
 protected:
  TempHome home;
  fs::path first = fs::canonical(home.root()) / "first";    // the running instance's folder
  fs::path second = fs::canonical(home.root()) / "second";  // the later launch's folder
  fs::path recent = lists_dir(home) / "recent-pdf.json";

  void SetUp() override {
    for (const auto& dir : {first, second})
      for (const char* name : {"a.pdf", "x.pdf"}) write_file(dir / name, "%PDF-");
    write_file(second / "new.pdf", "%PDF-");
    write_file(second / "notes.txt", "x");
  }
};

TEST_F(Handoff, NewAndOpenPdfsInOneCall) {
  PdfDriver driver(home, first, {"a.pdf", "x.pdf"});
  // Relative names follow the later launch's folder, not the running instance's.
  auto done = driver.second_launch(
      {"new.pdf", "notes.txt", (first / "a.pdf").string(), "missing.pdf", "x.pdf", "new.pdf"},
      second);
  EXPECT_EQ(done["kind"], "done");
  EXPECT_EQ(done["scripts"], json::array({more("2,0,3,2")}));
  EXPECT_EQ(driver.cmd("kivo_pdf_count"), json_answer(4));
  EXPECT_EQ(json::parse(read_file(recent)),
            json({(second / "new.pdf").string(), (first / "a.pdf").string(),
                  (second / "x.pdf").string()}));
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(Handoff, NoPdfsRunsNoScriptButRewritesTheList) {
  json held = json::array();
  for (int i = 0; i < 35; ++i) held.push_back("/old/" + std::to_string(i) + ".pdf");
  write_file(recent, held.dump(2));
  PdfDriver driver(home, first, {});
  EXPECT_EQ(driver.second_launch({"notes.txt", "--new-window"}, second)["scripts"], json::array());
  auto list = json::parse(read_file(recent));
  EXPECT_EQ(list, json(std::vector<json>(held.begin(), held.begin() + 30)));
  EXPECT_EQ(read_file(recent), list.dump());

  write_file(recent, "not json");
  EXPECT_EQ(driver.second_launch({}, second)["scripts"], json::array());
  EXPECT_EQ(read_file(recent), "[]");
  EXPECT_EQ(driver.cmd("kivo_pdf_count"), json_answer(0));
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(Handoff, PdfNamedTwiceAtStartReusesTheFirstEntry) {
  PdfDriver driver(home, first, {"a.pdf", "a.pdf"});
  EXPECT_EQ(driver.cmd("kivo_pdf_count"), json_answer(2));
  EXPECT_EQ(driver.second_launch({(first / "a.pdf").string()}, second)["scripts"],
            json::array({more("0")}));
  EXPECT_EQ(driver.second_launch({"new.pdf"}, second)["scripts"], json::array({more("2")}));
  EXPECT_EQ(driver.cmd("kivo_pdf_count"), json_answer(3));
  EXPECT_EQ(driver.finish(), 0);
}

// A pipe in the recent list's place does not hold up the start of the PDF edition (which puts
// its PDFs on the list before the window exists), and a list file takes its place.
TEST_F(Handoff, PipeForTheRecentListDoesNotHoldUpTheStart) {
  fs::create_directories(recent.parent_path());
  ASSERT_EQ(::mkfifo(recent.c_str(), 0600), 0);
  PdfDriver driver(home, first, {"a.pdf"}, "Kivo PDF");
  ASSERT_EQ(driver.cmd("kivo_pdf_count"), json_answer(1));
  EXPECT_EQ(json::parse(read_file(recent)), json({(first / "a.pdf").string()}));
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace kivo_test
