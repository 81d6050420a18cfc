// Path equality, file-name pieces, text conversion, keys and the PDF-file test.
#include <gtest/gtest.h>

#include <filesystem>

#include "pdffile/lists.h"
#include "pdffile/opened.h"
#include "pdffile/paths.h"
#include "support/temp_home.h"

namespace kivo_desktop::pdffile {
namespace {

using std::filesystem::path;

// Each pair is checked in both argument orders, so any asymmetry fails. Repeated or trailing
// separators and "." components do not matter. Letter case, "..", a relative path and a trailing
// space each make the paths differ.
TEST(PathEquality, ComponentsCompareExactly) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/d/Plan.pdf", "/d/Plan.pdf", true},    {"/d/Plan.pdf", "/d/plan.pdf", false},
      {"/d/Plan.pdf", "/D/Plan.pdf", false},   {"/d//Plan.pdf", "/d/Plan.pdf", true},
      {"//d///Plan.pdf", "/d/Plan.pdf", true}, {"/d/Plan.pdf/", "/d/Plan.pdf", true},
      {"/d/./Plan.pdf", "/d/Plan.pdf", true},  {"/d/x/../Plan.pdf", "/d/Plan.pdf", false},
      {"d/Plan.pdf", "/d/Plan.pdf", false},    {"/d/Plan.pdf ", "/d/Plan.pdf", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

// "/d/a." keeps an empty extension, while "/d/noext" and "/d/.pdf" have none. "/d/.." has a parent
// but no name, and "/" has nothing at all.
TEST(PathPieces, NameStemExtensionParent) {
  const struct {
    const char* p;
    const char* name;  // nullptr: none
    const char* stem;
    const char* ext;
    const char* parent;
  } cases[] = {
      {"/d/Plan.A.pdf", "Plan.A.pdf", "Plan.A", "pdf", "/d"},
      {"/d/.pdf", ".pdf", ".pdf", nullptr, "/d"},
      {"/d/a.", "a.", "a", "", "/d"},
      {"/d/noext", "noext", "noext", nullptr, "/d"},
      {"/d/sub/", "sub", "sub", nullptr, "/d"},
      {"/a.pdf", "a.pdf", "a", "pdf", "/"},
      {"/d/..", nullptr, nullptr, nullptr, "/d"},
      {"/", nullptr, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // opt and want turn an empty optional and a null pointer into the same marker text. That lets
    // EXPECT_EQ compare both sides as plain strings while still telling a missing value from an
    // empty one.
    auto opt = [](const std::optional<std::string>& v) { return v ? *v : std::string("<none>"); };
    auto want = [](const char* v) { return v ? std::string(v) : std::string("<none>"); };
    EXPECT_EQ(opt(path_file_name(c.p)), want(c.name)) << c.p;
    EXPECT_EQ(opt(path_stem(c.p)), want(c.stem)) << c.p;
    EXPECT_EQ(opt(path_extension(c.p)), want(c.ext)) << c.p;
    auto parent = path_parent(c.p);
    // path_parent returns an optional path, so it is compared through its string form.
    EXPECT_EQ(parent ? parent->string() : "<none>", want(c.parent)) << c.p;
  }
}

// The first three are fixed reference hashes. Equal paths give equal keys, and a change of letter
// case gives a different key, so a key follows the exact bytes.
TEST(PdfKey, SixteenDigitsOfFnv1a) {
  // Reference values of 64-bit FNV-1a.
  EXPECT_EQ(pdf_key(""), "cbf29ce484222325");
  EXPECT_EQ(pdf_key("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(pdf_key("foobar"), "85944171f73967e8");
  EXPECT_EQ(pdf_key("/d/Plan.pdf"), pdf_key("/d/Plan.pdf"));
  EXPECT_NE(pdf_key("/d/Plan.pdf"), pdf_key("/d/plan.pdf"));
  // Invalid bytes hash as U+FFFD.
  EXPECT_EQ(pdf_key("/d/\xFF.pdf"), pdf_key("/d/\xEF\xBF\xBD.pdf"));
  // Every key, including one built from an invalid byte, is exactly sixteen lowercase hexadecimal
  // digits.
  for (const char* p : {"", "x", "/tmp/a.pdf", "/\xFF"}) {
    auto key = pdf_key(p);
    EXPECT_EQ(key.size(), 16u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

// Only a regular file, or a link that resolves to one, whose extension is "pdf" in any letter case
// counts. A folder, a dangling link, a missing file and a bare ".pdf" name do not.
TEST(IsPdfFile, ExtensionAndKind) {
  kivo_test::TempHome home;
  auto d = home.root() / "d";
  for (const char* f : {"a.pdf", "a.PDF", "a.Pdf", "a.pdfx", "a.pdf.bak", ".pdf", "a.pd", "a"})
    kivo_test::write_file(d / f, "%PDF-1.7\n");
  std::filesystem::create_directories(d / "x.pdf");
  std::filesystem::create_symlink(d / "a.pdf", d / "link.pdf");
  std::filesystem::create_symlink(d / "gone", d / "dangling.pdf");
  const struct {
    const char* name;
    bool pdf;
  } cases[] = {
      {"a.pdf", true},   {"a.PDF", true},      {"a.Pdf", true},        {"link.pdf", true},
      {"a.pdfx", false}, {"a.pdf.bak", false}, {".pdf", false},        {"a.pd", false},
      {"a", false},      {"x.pdf", false},     {"missing.pdf", false}, {"dangling.pdf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_pdf_file(d / c.name), c.pdf) << c.name;
}

// The constructor keeps both A entries as 0 and 1, so the first new path gets index 2. For each
// path, add_opened returns the first equal entry's index and appends only paths not yet present.
// The results are B 2, C 3, B again 2, b 4 and /d//B.pdf/ 2, which leaves five entries.
TEST(OpenedList, EqualPathsReuseTheirIndex) {
  Opened opened({"/d/A.pdf", "/d/A.pdf"});
  EXPECT_EQ(add_opened(opened, {"/d/A.pdf"}), std::vector<std::uint64_t>{0});
  EXPECT_EQ(add_opened(opened, {"/d/B.pdf", "/d/C.pdf", "/d/B.pdf"}),
            (std::vector<std::uint64_t>{2, 3, 2}));
  EXPECT_EQ(add_opened(opened, {"/d/b.pdf"}), std::vector<std::uint64_t>{4});
  EXPECT_EQ(add_opened(opened, {"/d//B.pdf/"}), std::vector<std::uint64_t>{2});
  EXPECT_EQ(opened.count(), 5u);
  EXPECT_EQ(opened_entry(opened, 0).value(), path("/d/A.pdf"));
  EXPECT_EQ(opened_entry(opened, 4).value(), path("/d/b.pdf"));
  // An index past the end, and any index on an empty list, give the error text "no file".
  EXPECT_EQ(opened_entry(opened, 5).error(), "no file");
  EXPECT_EQ(opened_entry(Opened(), 0).error(), "no file");
}

TEST(SessionCopies, EqualPathsMatch) {
  EXPECT_FALSE(is_session_copy("/s/Plan - Kivo.pdf"));
  add_session_copy("/s/Plan - Kivo.pdf");
  // Matching follows the same path equality: a doubled separator still matches, but a change of
  // letter case does not.
  EXPECT_TRUE(is_session_copy("/s//Plan - Kivo.pdf"));
  EXPECT_FALSE(is_session_copy("/s/plan - kivo.pdf"));
}

}  // namespace
}  // namespace kivo_desktop::pdffile
