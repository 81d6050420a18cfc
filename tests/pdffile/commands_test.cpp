// The PDF commands through the dispatcher, in a driver process with real files.
#include <gtest/gtest.h>

#include <filesystem>

#include "pdf_driver.h"
#include "pdffile/lists.h"

namespace kivo_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets a fresh temporary home with a folder d for PDFs. pdf() writes a file there, by
// default a minimal header and trailer, and returns its path. recent_file() parses the recent list
// kept under lists_dir.
class PdfCommands : public ::testing::Test {
 protected:
  TempHome home;
  // d is built from the canonical home root, so paths stored in the recent list compare equal to d
  // / name.
  fs::path d = fs::canonical(home.root()) / "d";
  fs::path scratch = home.root() / "body.bin";

  void SetUp() override { fs::create_directories(d); }
  fs::path pdf(const std::string& name, const std::string& body = "%PDF-1.7\n%%EOF\n") {
    write_file(d / name, body);
    return d / name;
  }
  json recent_file() { return json::parse(read_file(lists_dir(home) / "recent-pdf.json")); }
};

TEST_F(PdfCommands, NothingOpened) {
  PdfDriver driver(home, d, {});
  // With nothing opened, count is 0, opened is null, read and copy answer "no file", recent is
  // empty, and reopening an unknown key gives null.
  EXPECT_EQ(driver.cmd("kivo_pdf_count"), json_answer(0));
  EXPECT_EQ(driver.cmd("kivo_pdf_opened"), json_answer(nullptr));
  EXPECT_EQ(driver.cmd("kivo_pdf_read", {{"at", 0}, {"len", 10}}), error_answer("no file"));
  EXPECT_EQ(driver.cmd("kivo_pdf_copy", {{"n", nullptr}}), error_answer("no file"));
  EXPECT_EQ(driver.cmd("kivo_pdf_recent"), json_answer(json::array()));
  EXPECT_EQ(driver.cmd("kivo_pdf_reopen", {{"rec", "0000000000000000"}}), json_answer(nullptr));
  // Arguments are checked before the entry lookup: a missing at is reported with the dispatcher's
  // own message even though no file is open.
  EXPECT_EQ(driver.cmd("kivo_pdf_read", {{"n", 0}, {"len", 1}}),
            error_answer("invalid args `at` for command `kivo_pdf_read`: command kivo_pdf_read "
                         "missing required key at"));
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(PdfCommands, ReadsRangesOfAnOpenedPdf) {
  // The most bytes a single read returns, as the clipped cases below show.
  constexpr std::uint64_t max = 33'554'432;
  auto big = pdf("big.pdf", "%PDF-1.7 big");
  // Grows big.pdf to 100 bytes past the cap without writing those bytes.
  fs::resize_file(big, max + 100);
  auto small = pdf("small.pdf", "%PDF-0123456789");
  PdfDriver driver(home, d, {"big.pdf", "small.pdf"});
  EXPECT_EQ(driver.cmd("kivo_pdf_count"), json_answer(2));
  // size is the file's length on disk at the time of the call.
  EXPECT_EQ(driver.cmd("kivo_pdf_opened", {{"n", 0}}),
            json_answer({{"name", "big.pdf"}, {"size", max + 100}}));
  // No n, n null and n 0 all name the first entry.
  for (const json& args : {json{{"at", 0}, {"len", 5}}, json{{"n", nullptr}, {"at", 0}, {"len", 5}},
                           json{{"n", 0}, {"at", 0}, {"len", 5}}})
    EXPECT_EQ(driver.cmd("kivo_pdf_read", args)["len"], 5) << args;
  // want_len is the request clipped both to the cap and to the bytes left after at. For example,
  // with n 0, at 200 and len max, the file has max+100 bytes, so max-100 remain. small.pdf holds
  // 15 bytes, so at 15 or beyond, or len 0, reads nothing.
  const struct {
    std::uint64_t n, at, len;
    json want_len;
  } cases[] = {
      {0, 0, 100'000'000, max},
      {0, 200, max, max - 100},
      {1, 5, 4, 4},
      {1, 15, 10, 0},
      {1, 100, 10, 0},
      {1, 3, 0, 0},
      {0, max + 100, 1, 0},
      // Past the end nothing is read, also beyond what the file system can position.
      {1, 17'592'186'040'321, 10, 0},
      {1, (1ull << 63) - 1, 1, 0},
  };
  for (const auto& c : cases) {
    auto got = driver.cmd("kivo_pdf_read", {{"n", c.n}, {"at", c.at}, {"len", c.len}});
    // Every read inside the file or past its end answers kind raw, even when it returns zero
    // bytes.
    EXPECT_EQ(got["kind"], "raw") << c.n << " " << c.at;
    EXPECT_EQ(got["len"], c.want_len) << c.n << " " << c.at;
  }
  auto out = home.root() / "out.bin";
  // With out set, the driver writes the raw bytes to that file; bytes 5 to 8 of small.pdf are
  // 0123.
  driver.call({{"cmd", "kivo_pdf_read"},
               {"args", {{"n", 1}, {"at", 5}, {"len", 4}}},
               {"out", out.string()}});
  EXPECT_EQ(read_file(out), "0123");

  // The system cannot position at 2^63 or beyond, even for zero bytes.
  EXPECT_EQ(driver.cmd("kivo_pdf_read", {{"n", 1}, {"at", 9223372036854775808ull}, {"len", 0}}),
            error_answer("Invalid argument (os error 22)"));
  // n 2 is past the two opened entries.
  EXPECT_EQ(driver.cmd("kivo_pdf_read", {{"n", 2}, {"at", 0}, {"len", 1}}),
            error_answer("no file"));

  // The entry stays counted after its file is removed, but each later call finds the file missing.
  fs::remove(small);
  EXPECT_EQ(driver.cmd("kivo_pdf_read", {{"n", 1}, {"at", 0}, {"len", 1}}),
            error_answer("not found"));
  EXPECT_EQ(driver.cmd("kivo_pdf_opened", {{"n", 1}}), json_answer(nullptr));
  EXPECT_EQ(driver.finish(), 0);
}

// Copies are named after the entry, adding " - Kivo", then " - Kivo 2", " - Kivo 3" and so on. The
// first name not taken by a file, folder or earlier reservation is used, and the answer gives the
// new entry's index n.
TEST_F(PdfCommands, CopyNamesAreFreeAndReserved) {
  pdf("Plan.pdf");
  pdf("Plan - Kivo.pdf");
  fs::create_directories(d / "Plan - Kivo 3.pdf");  // a folder takes a name too
  pdf("Plan.A.pdf");
  PdfDriver driver(home, d, {"Plan.pdf", "Plan.A.pdf"});
  // Without n, entry 0 is copied. Plan - Kivo.pdf exists, so 2 is the first free number and the
  // copy becomes entry 2.
  EXPECT_EQ(driver.cmd("kivo_pdf_copy"), json_answer({{"n", 2}, {"name", "Plan - Kivo 2.pdf"}}));
  // Reserved names count as taken although nothing was written.
  EXPECT_EQ(driver.cmd("kivo_pdf_copy", {{"n", 0}}),
            json_answer({{"n", 3}, {"name", "Plan - Kivo 4.pdf"}}));
  // Only the last extension is split off, which gives Plan.A - Kivo.pdf.
  EXPECT_EQ(driver.cmd("kivo_pdf_copy", {{"n", 1}}),
            json_answer({{"n", 4}, {"name", "Plan.A - Kivo.pdf"}}));
  // A copy of a copy is the copy itself.
  EXPECT_EQ(driver.cmd("kivo_pdf_copy", {{"n", 3}}),
            json_answer({{"n", 3}, {"name", "Plan - Kivo 4.pdf"}}));
  // The count is 5: two opened files plus three reserved copies.
  EXPECT_EQ(driver.cmd("kivo_pdf_count"), json_answer(5));
  // A reserved copy has no file yet.
  EXPECT_EQ(driver.cmd("kivo_pdf_opened", {{"n", 2}}), json_answer(nullptr));
  EXPECT_EQ(driver.cmd("kivo_pdf_read", {{"n", 2}, {"at", 0}, {"len", 1}}),
            error_answer("not found"));
  EXPECT_FALSE(fs::exists(d / "Plan - Kivo 2.pdf"));
  // The opened file itself is never read: its copy is reserved also when it is gone.
  fs::remove(d / "Plan.A.pdf");
  // Plan.A - Kivo.pdf is already reserved, so the removed source still gets the next name, 2.
  EXPECT_EQ(driver.cmd("kivo_pdf_copy", {{"n", 1}}),
            json_answer({{"n", 5}, {"name", "Plan.A - Kivo 2.pdf"}}));
  // n 9 names no entry.
  EXPECT_EQ(driver.cmd("kivo_pdf_copy", {{"n", 9}}), error_answer("no file"));
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(PdfCommands, CopyRunsOutOfNames) {
  pdf("X.pdf");
  pdf("X - Kivo.pdf");
  // With the plain copy name and numbers 2 to 998 taken, 999 is the only free name. Once it is
  // reserved, no further name is tried, and the count stays 2.
  for (int k = 2; k <= 998; ++k) pdf("X - Kivo " + std::to_string(k) + ".pdf");
  PdfDriver driver(home, d, {"X.pdf"});
  EXPECT_EQ(driver.cmd("kivo_pdf_copy"), json_answer({{"n", 1}, {"name", "X - Kivo 999.pdf"}}));
  EXPECT_EQ(driver.cmd("kivo_pdf_copy"), error_answer("no free name"));
  EXPECT_EQ(driver.cmd("kivo_pdf_count"), json_answer(2));
  EXPECT_EQ(driver.finish(), 0);
}

// The recent file lists paths, most recent first. kivo_pdf_recent drops the missing gone.pdf and
// old.pdf, whose modification time is set sixty years back. It answers the rest in order, with
// key, name, size and modification time in milliseconds since the epoch.
TEST_F(PdfCommands, RecentListHidesWhatIsGoneAndReopens) {
  auto a = pdf("a.pdf"), b = pdf("b.pdf", "%PDF-bb"), old = pdf("old.pdf"), gone = d / "gone.pdf";
  auto c = pdf("c.pdf");
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 60));
  write_file(lists_dir(home) / "recent-pdf.json",
             json({b.string(), gone.string(), old.string(), c.string(), a.string()}).dump());
  using kivo_desktop::pdffile::pdf_key;
  PdfDriver driver(home, d, {"a.pdf"});
  auto rows = driver.cmd("kivo_pdf_recent");
  ASSERT_EQ(rows["kind"], "json");
  ASSERT_EQ(rows["body"].size(), 3u);
  EXPECT_EQ(rows["body"][0]["key"], pdf_key(b));
  EXPECT_EQ(rows["body"][0]["name"], "b.pdf");
  // "%PDF-bb" is 7 bytes.
  EXPECT_EQ(rows["body"][0]["size"], 7);
  auto mtime = fs::last_write_time(b);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::file_clock::to_sys(mtime).time_since_epoch());
  EXPECT_EQ(rows["body"][0]["at"], ms.count());
  EXPECT_EQ(rows["body"][1]["name"], "c.pdf");
  EXPECT_EQ(rows["body"][2]["name"], "a.pdf");

  // Already open: its old index; the path moves to the front.
  EXPECT_EQ(driver.cmd("kivo_pdf_reopen", {{"rec", pdf_key(a)}}), json_answer(0));
  // The file still holds gone and old; reopening only reorders it and moves a to the front.
  EXPECT_EQ(recent_file(), json({a.string(), b.string(), gone.string(), old.string(), c.string()}));
  // c.pdf was not open, so reopening adds it as entry 1 and moves its path to the front.
  EXPECT_EQ(driver.cmd("kivo_pdf_reopen", {{"rec", pdf_key(c)}}), json_answer(1));
  EXPECT_EQ(driver.cmd("kivo_pdf_opened", {{"n", 1}})["body"]["name"], "c.pdf");
  std::string upper = pdf_key(b);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Keys must match exactly, so the upper-cased key finds nothing. A missing file's key answers
  // null, and a number instead of a string is an argument error.
  EXPECT_EQ(driver.cmd("kivo_pdf_reopen", {{"rec", upper}}), json_answer(nullptr));
  EXPECT_EQ(driver.cmd("kivo_pdf_reopen", {{"rec", pdf_key(gone)}}), json_answer(nullptr));
  EXPECT_EQ(driver.cmd("kivo_pdf_reopen", {{"rec", 5}})["kind"], "error");
  // The failed reopens left the list as it was after c: five paths, with c first.
  EXPECT_EQ(recent_file()[0], c.string());
  EXPECT_EQ(recent_file().size(), 5u);
  EXPECT_EQ(driver.finish(), 0);
}

// Arguments are resolved against d and opened in argument order. Only existing regular files
// ending in .pdf, in any case, are taken. notes.txt, missing.pdf, the x.pdf folder and --flag are
// skipped, while ./a.pdf and link.pdf both open as a.pdf again.
TEST_F(PdfCommands, CommandLinePdfsOpenInArgumentOrder) {
  pdf("a.pdf");
  pdf("b.PDF");
  write_file(d / "notes.txt", "x");
  fs::create_directories(d / "x.pdf");
  auto elsewhere = fs::canonical(home.root()) / "e";
  write_file(elsewhere / "c.pdf", "%PDF-");
  fs::create_symlink(d / "a.pdf", d / "link.pdf");
  PdfDriver driver(home, d,
                   {"a.pdf", "notes.txt", "missing.pdf", "b.PDF", "x.pdf", "--flag",
                    (elsewhere / "c.pdf").string(), "./a.pdf", "link.pdf"},
                   "Kivo PDF");
  EXPECT_EQ(driver.cmd("kivo_pdf_count"), json_answer(5));
  const char* names[] = {"a.pdf", "b.PDF", "c.pdf", "a.pdf", "a.pdf"};
  for (std::size_t n = 0; n < 5; ++n)
    EXPECT_EQ(driver.cmd("kivo_pdf_opened", {{"n", n}})["body"]["name"], names[n]) << n;
  // The edition put them, canonical, at the front of the recent list before any call.
  auto c = fs::canonical(elsewhere / "c.pdf");
  // Each path appears once, resolved through the link, in first-seen order.
  EXPECT_EQ(recent_file(), json({(d / "a.pdf").string(), (d / "b.PDF").string(), c.string()}));
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(PdfCommands, PdfEditionRewritesABadRecentFileAtStart) {
  // Valid JSON, but not a list of paths.
  write_file(lists_dir(home) / "recent-pdf.json", "{\"not\": [\"a list\"]}");
  PdfDriver driver(home, d, {}, "Kivo PDF");
  EXPECT_EQ(driver.cmd("kivo_pdf_count"), json_answer(0));
  // The PDF edition writes the list back as empty at start, even though nothing was opened.
  EXPECT_EQ(read_file(lists_dir(home) / "recent-pdf.json"), "[]");
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(PdfCommands, OtherEditionsLeaveTheRecentListAtStart) {
  pdf("a.pdf");
  // An edition other than PDF opens the file but creates no recent file at start.
  PdfDriver driver(home, d, {"a.pdf"}, "Kivo Review");
  EXPECT_EQ(driver.cmd("kivo_pdf_count"), json_answer(1));
  EXPECT_FALSE(fs::exists(lists_dir(home) / "recent-pdf.json"));
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace kivo_test
