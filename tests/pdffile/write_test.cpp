// Writing reserved copies in pieces, and the made list that carries the right into later runs.
#include <gtest/gtest.h>

#include <filesystem>

#include "pdf_driver.h"

namespace kivo_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Headers = std::map<std::string, std::string>;

// d is built from the canonical root, so the paths in the driver's lists compare equal to these
// strings in their resolved form.
class PdfWrite : public ::testing::Test {
 protected:
  TempHome home;
  fs::path d = fs::canonical(home.root()) / "d";
  fs::path scratch = home.root() / "body.bin";
  // made and recent are the lists the driver keeps in its data folder, each a JSON array of path
  // strings.
  fs::path made = lists_dir(home) / "made-pdf.json";
  fs::path recent = lists_dir(home) / "recent-pdf.json";

  void SetUp() override { write_file(d / "Plan.pdf", "%PDF-1.4 original"); }
  // The x-kivo-n header names the entry index, x-kivo-at gives the byte offset of the piece, and
  // x-kivo-last marks the final piece.
  json piece(PdfDriver& driver, const std::string& body, const Headers& headers) {
    return driver.raw("kivo_pdf_write", body, headers, scratch);
  }
  // Writes a whole copy in two pieces.
  void write_copy(PdfDriver& driver, std::uint64_t n, const std::string& tail) {
    // The first piece is 9 bytes, so its answer is 9 and the tail must start at offset 9. The
    // final answer is the full size: a tail of "again" gives 9 + 5 = 14.
    auto index = std::to_string(n);
    ASSERT_EQ(piece(driver, "%PDF-1.7\n", {{"x-kivo-n", index}, {"x-kivo-at", "0"}}),
              json_answer(9));
    ASSERT_EQ(piece(driver, tail, {{"x-kivo-n", index}, {"x-kivo-at", "9"}, {"x-kivo-last", "1"}}),
              json_answer(9 + tail.size()));
  }
  json list(const fs::path& file) { return json::parse(read_file(file)); }
};

TEST_F(PdfWrite, RefusalsInTheirOrder) {
  PdfDriver driver(home, d, {"Plan.pdf"});
  ASSERT_EQ(driver.cmd("kivo_pdf_copy"), json_answer({{"n", 1}, {"name", "Plan - Kivo.pdf"}}));
  auto copy = d / "Plan - Kivo.pdf";
  EXPECT_EQ(driver.cmd("kivo_pdf_write", {{"n", 1}}), error_answer("raw body expected"));
  // NOLINTNEXTLINE(bugprone-string-constructor): one byte over the largest piece, on purpose.
  EXPECT_EQ(piece(driver, std::string(33'554'433, 'x'), {{"x-kivo-n", "1"}}),
            error_answer("piece too big"));
  // Each case is one request with the refusal it must get. The body must begin with exactly
  // "%PDF-" in that letter case, even when it is the only and last piece. An offset other than 0
  // with no part file yet returns the operating system's error text.
  const struct {
    std::string body;
    Headers headers;
    json answer;
  } cases[] = {
      {"%PDF-", {{"x-kivo-n", "1"}}, error_answer("no offset")},
      {"%PDF-", {{"x-kivo-n", "1"}, {"x-kivo-at", "-0"}}, error_answer("no offset")},
      {"%PDF-", {{"x-kivo-n", "9"}, {"x-kivo-at", "0"}}, error_answer("no file")},
      // Entry 0 was handed on the command line: never written over.
      {"%PDF-", {{"x-kivo-at", "0"}}, error_answer("not a copy")},
      {"%PDF-",
       {{"x-kivo-n", "0"}, {"x-kivo-at", "0"}, {"x-kivo-last", "1"}},
       error_answer("not a copy")},
      // Any index that is not a plain decimal number names entry 0.
      {"%PDF-", {{"x-kivo-n", "1a"}, {"x-kivo-at", "0"}}, error_answer("not a copy")},
      {"%PDF-", {{"x-kivo-n", "-1"}, {"x-kivo-at", "0"}}, error_answer("not a copy")},
      {"%PDF-", {{"x-kivo-n", ""}, {"x-kivo-at", "0"}}, error_answer("not a copy")},
      {"%PDF-", {{"x-kivo-n", " 1"}, {"x-kivo-at", "0"}}, error_answer("not a copy")},
      {"%PDF-",
       {{"x-kivo-n", "18446744073709551617"}, {"x-kivo-at", "0"}},
       error_answer("not a copy")},
      {"%PDF", {{"x-kivo-n", "1"}, {"x-kivo-at", "0"}}, error_answer("not a PDF")},
      {"%pdf-1.7", {{"x-kivo-n", "1"}, {"x-kivo-at", "0"}}, error_answer("not a PDF")},
      {"",
       {{"x-kivo-n", "1"}, {"x-kivo-at", "0"}, {"x-kivo-last", "1"}},
       error_answer("not a PDF")},
      {"any",
       {{"x-kivo-n", "1"}, {"x-kivo-at", "5"}},
       error_answer("No such file or directory (os error 2)")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(piece(driver, c.body, c.headers), c.answer) << json(c.headers);
  // A copy is built in a file named after it plus ".part" until the last piece. No refused piece
  // may leave that file behind, create the copy or change the source.
  EXPECT_FALSE(fs::exists(copy.string() + ".part"));
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(read_file(d / "Plan.pdf"), "%PDF-1.4 original");
  // "+1" is entry 1.
  EXPECT_EQ(piece(driver, "%PDF-", {{"x-kivo-n", "+1"}, {"x-kivo-at", "0"}}), json_answer(5));
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(PdfWrite, PiecesMakeTheCopyAndHeadBothLists) {
  PdfDriver driver(home, d, {"Plan.pdf"});
  ASSERT_EQ(driver.cmd("kivo_pdf_copy"), json_answer({{"n", 1}, {"name", "Plan - Kivo.pdf"}}));
  auto copy = d / "Plan - Kivo.pdf";
  // Each answer is the length of the part file after the piece, 12 bytes here.
  EXPECT_EQ(piece(driver, "%PDF-1.7\nold", {{"x-kivo-n", "1"}, {"x-kivo-at", "0"}}),
            json_answer(12));
  // A new first piece empties the part file and starts again.
  EXPECT_EQ(piece(driver, "%PDF-1.7\n", {{"x-kivo-n", "1"}, {"x-kivo-at", "0"}}), json_answer(9));
  // After the restart the part file holds 9 bytes, so offset 12 is refused. The piece at 9 brings
  // it to 9 + 5 = 14.
  EXPECT_EQ(piece(driver, "body", {{"x-kivo-n", "1"}, {"x-kivo-at", "12"}}),
            error_answer("offset does not match"));
  EXPECT_EQ(piece(driver, "body\n", {{"x-kivo-n", "1"}, {"x-kivo-at", "9"}}), json_answer(14));
  EXPECT_FALSE(fs::exists(copy));
  // Until the last piece lands, the entry has no file to report, so the answer is null.
  EXPECT_EQ(driver.cmd("kivo_pdf_opened", {{"n", 1}}), json_answer(nullptr));
  // Marked last, the 14 + 5 = 19 bytes become the copy itself, and the part file is gone.
  EXPECT_EQ(piece(driver, "%%EOF", {{"x-kivo-n", "1"}, {"x-kivo-at", "14"}, {"x-kivo-last", "1"}}),
            json_answer(19));
  EXPECT_EQ(read_file(copy), "%PDF-1.7\nbody\n%%EOF");
  EXPECT_FALSE(fs::exists(copy.string() + ".part"));
  EXPECT_EQ(driver.cmd("kivo_pdf_opened", {{"n", 1}}),
            json_answer({{"name", "Plan - Kivo.pdf"}, {"size", 19}}));
  auto out = home.root() / "back.bin";
  // kivo_pdf_read writes the bytes to the path under "out", not into the answer. A len of 100 is
  // more than the 19 bytes there, and all 19 come back.
  driver.call({{"cmd", "kivo_pdf_read"},
               {"args", {{"n", 1}, {"at", 0}, {"len", 100}}},
               {"out", out.string()}});
  EXPECT_EQ(read_file(out), "%PDF-1.7\nbody\n%%EOF");
  // Finishing a copy puts its path into both the made list and the recent list.
  EXPECT_EQ(list(made), json({copy.string()}));
  EXPECT_EQ(list(recent), json({copy.string()}));
  // A complete copy may be written again from offset 0; the next copy gets the next name.
  write_copy(driver, 1, "again");
  EXPECT_EQ(read_file(copy), "%PDF-1.7\nagain");
  EXPECT_EQ(driver.cmd("kivo_pdf_copy"), json_answer({{"n", 2}, {"name", "Plan - Kivo 2.pdf"}}));
  EXPECT_EQ(driver.finish(), 0);
}

// The first run reserves three copies, finishes the first and third, and leaves the second as a
// bare part file. The second run checks that only finished copies keep their right.
TEST_F(PdfWrite, MadeListCarriesTheRightIntoTheNextRun) {
  auto first = d / "Plan - Kivo.pdf", second = d / "Plan - Kivo 2.pdf",
       third = d / "Plan - Kivo 3.pdf";
  {
    PdfDriver run(home, d, {"Plan.pdf"});
    ASSERT_EQ(run.cmd("kivo_pdf_copy")["body"]["n"], 1);
    ASSERT_EQ(run.cmd("kivo_pdf_copy")["body"]["n"], 2);
    ASSERT_EQ(run.cmd("kivo_pdf_copy")["body"]["n"], 3);
    write_copy(run, 1, "first");
    write_copy(run, 3, "third");
    // The second copy is reserved and begun, never finished.
    ASSERT_EQ(piece(run, "%PDF-", {{"x-kivo-n", "2"}, {"x-kivo-at", "0"}}), json_answer(5));
    ASSERT_EQ(run.finish(), 0);
  }
  // The made list holds only the finished copies, newest first. The second copy, begun but never
  // finished, is absent.
  EXPECT_EQ(list(made), json({third.string(), first.string()}));
  // A file now sits at the second copy's name, written outside the driver.
  write_file(second, "%PDF- put there by someone else");

  // Entry 0 is the first copy and entry 1 is the second copy's name, both handed on the command
  // line.
  PdfDriver run(home, d, {"Plan - Kivo.pdf", "Plan - Kivo 2.pdf"});
  // A copy of an earlier run is still the program's own copy.
  EXPECT_EQ(run.cmd("kivo_pdf_copy", {{"n", 0}}),
            json_answer({{"n", 0}, {"name", "Plan - Kivo.pdf"}}));
  write_copy(run, 0, "rewritten");
  EXPECT_EQ(read_file(first), "%PDF-1.7\nrewritten");
  EXPECT_EQ(list(made), json({third.string(), first.string()}));  // keeps its place
  // Rewriting moves first to the head of the recent list, while the made list keeps its order.
  EXPECT_EQ(list(recent)[0], first.string());
  // Reserved but never finished in its run: no right to it now.
  EXPECT_EQ(piece(run, "%PDF-", {{"x-kivo-n", "1"}, {"x-kivo-at", "0"}}),
            error_answer("not a copy"));
  // For an entry that is not its own copy, a new entry 2 is reserved with a name built from that
  // entry's stem.
  EXPECT_EQ(run.cmd("kivo_pdf_copy", {{"n", 1}}),
            json_answer({{"n", 2}, {"name", "Plan - Kivo 2 - Kivo.pdf"}}));
  EXPECT_EQ(run.finish(), 0);
}

}  // namespace
}  // namespace kivo_test
