// The piece protocol through kivo_write: offsets, the part file, the order of the checks.
#include "files_fixture.h"
#include "support/temp_home.h"

namespace kivo_desktop::files {
namespace {

using kivo_test::read_file;
using kivo_test::write_file;

class PieceTest : public FilesTest {};

TEST_F(PieceTest, PiecesInOrderBecomeTheTargetAtTheLastOne) {
  // The first piece goes to name.part, and each reply is the part size so far. Last "0" does not
  // finish; only "1" moves the part onto the target, giving 10, 20, then 25 bytes.
  EXPECT_TRUE(piece("notes.txt", "0", "0123456789").is_json("10"));
  EXPECT_EQ(read_file(work() / "notes.txt.part"), "0123456789");
  EXPECT_TRUE(piece("notes.txt", "10", "abcdefghij", "0").is_json("20"));
  EXPECT_FALSE(std::filesystem::exists(work() / "notes.txt"));
  EXPECT_TRUE(piece("notes.txt", "20", "vwxyz", "1").is_json("25"));
  EXPECT_EQ(read_file(work() / "notes.txt"), "0123456789abcdefghijvwxyz");
  EXPECT_FALSE(std::filesystem::exists(work() / "notes.txt.part"));
  // The transfer is over: a repeated piece finds no part file.
  auto again = piece("notes.txt", "10", "abcdefghij");
  EXPECT_EQ(again.kind, framework::CommandReply::Kind::error);
  EXPECT_EQ(again.text, "No such file or directory (os error 2)");
}

TEST_F(PieceTest, RepeatedAndSkippedOffsetsAreRefused) {
  ASSERT_TRUE(piece("a.bin", "0", "12345").is_json("5"));
  // Offset 0 always restarts the part file. Any other offset must equal the part's current size,
  // here 3, so 2 and 4 are refused and the part stays unchanged.
  EXPECT_TRUE(piece("a.bin", "0", "123").is_json("3"));  // a restart empties the part file
  EXPECT_EQ(read_file(work() / "a.bin.part"), "123");
  EXPECT_TRUE(piece("a.bin", "2", "xx").is_error("offset does not match"));
  EXPECT_TRUE(piece("a.bin", "4", "xx").is_error("offset does not match"));
  EXPECT_EQ(read_file(work() / "a.bin.part"), "123");
  EXPECT_TRUE(piece("a.bin", "3", "", "1").is_json("3"));  // the last piece may be empty
  EXPECT_EQ(read_file(work() / "a.bin"), "123");
}

TEST_F(PieceTest, EmptyLastPieceAtZeroMakesAnEmptyFileAndReplacesAnOldOne) {
  write_file(work() / "old.txt", "old content");
  // An empty last piece at 0 gives an empty file that replaces the old content.
  EXPECT_TRUE(piece("old.txt", "0", "", "1").is_json("0"));
  EXPECT_TRUE(std::filesystem::exists(work() / "old.txt"));
  EXPECT_EQ(read_file(work() / "old.txt"), "");
}

TEST_F(PieceTest, ChecksComeInTheirOrder) {
  // One byte over the limit.
  std::string big(workfolder::max_piece + 1, 'x');
  // An argument object instead of a body comes first of all.
  EXPECT_TRUE(run(kivo_write, {{"path", "a"}}, "kivo_write").is_error("raw body expected"));
  // The size check comes before any header check: without path or offset, only the size is named.
  EXPECT_TRUE(piece(std::nullopt, std::nullopt, big).is_error("piece too big"));
  // Exactly max_piece is accepted, and the reply is the piece length.
  EXPECT_TRUE(
      piece("a.txt", "0", std::string(workfolder::max_piece, 'x'), "1").is_json("33554432"));
  // A missing path and a path with a control byte both count as no path.
  EXPECT_TRUE(piece(std::nullopt, std::nullopt, "x").is_error("no path"));
  EXPECT_TRUE(piece("a\x01.txt", "0", "x").is_error("no path"));
  // The offset header is checked before the path is resolved: "../evil" fails for its missing
  // offset first, and only then as a bad path.
  EXPECT_TRUE(piece("../evil", std::nullopt, "x").is_error("no offset"));
  EXPECT_TRUE(piece("../evil", "0", "x").is_error("bad path"));
  // A non-zero offset needs an existing part file, so the system's ENOENT text comes back.
  EXPECT_TRUE(piece("a.txt", "1", "x").is_error("No such file or directory (os error 2)"));
  EXPECT_TRUE(piece("", "0", "x").is_error("bad path"));
}

TEST_F(PieceTest, OffsetAndLastHeaderForms) {
  struct Case {
    std::string at;
    bool accepted;
  };
  // Each accepted case is at offset 0, which restarts the part, so the reply is 1. A leading + is
  // allowed. "-0", trailing letters, an empty value, a leading space and 2^64 (one past the
  // largest 64-bit value) all give "no offset".
  for (const Case& c : {Case{"+0", true}, Case{"0", true}, Case{"-0", false}, Case{"7x", false},
                        Case{"", false}, Case{" 0", false}, Case{"18446744073709551616", false}}) {
    auto r = piece("o.txt", c.at, "x");
    EXPECT_EQ(r.is_json("1"), c.accepted) << "'" << c.at << "' " << r;
    if (!c.accepted) {
      EXPECT_TRUE(r.is_error("no offset")) << c.at;
    }
  }
  ASSERT_TRUE(piece("o.txt", "0", "0123456").is_json("7"));
  EXPECT_TRUE(piece("o.txt", "+7", "7").is_json("8"));
  // Only the exact value "1" finishes a transfer. Each of these leaves the part in place and the
  // target unmade.
  for (const char* last : {"true", "01", "1 ", "", "yes"}) {
    EXPECT_TRUE(piece("o.txt", "8", "", last).is_json("8")) << last;
    EXPECT_FALSE(std::filesystem::exists(work() / "o.txt")) << last;
  }
  EXPECT_TRUE(piece("o.txt", "8", "", "1").is_json("8"));
  EXPECT_EQ(read_file(work() / "o.txt"), "01234567");
}

TEST_F(PieceTest, PathHeaderIsFormDecoded) {
  // Form decoding turns %2F into a folder separator and + into a space, keeps %2B as a literal
  // plus, and ends the value at &. Missing folders on the way are made.
  const std::pair<std::string, std::filesystem::path> cases[] = {
      {"sub%2Fdir%2Fa%20b.txt", "sub/dir/a b.txt"},
      {"a+b.txt", "a b.txt"},
      {"a%2Bb.txt", "a+b.txt"},
      {"x.txt&y", "x.txt"},
      {"%C3%BC.txt", "\xC3\xBC.txt"},
  };
  for (const auto& [header, file] : cases) {
    EXPECT_TRUE(piece(header, "0", "data", "1").is_json("4")) << header;
    EXPECT_EQ(read_file(work() / file), "data") << header;
  }
  EXPECT_TRUE(std::filesystem::is_directory(work() / "sub" / "dir"));
}

TEST_F(PieceTest, LastPieceOntoAFolderLeavesThePartFile) {
  std::filesystem::create_directories(work() / "taken" / "inner");
  // Moving the part onto a folder fails with EISDIR. The part file keeps its data, and the folder
  // is untouched.
  auto r = piece("taken", "0", "abc", "1");
  EXPECT_EQ(r.kind, framework::CommandReply::Kind::error);
  EXPECT_TRUE(r.text.ends_with("(os error 21)")) << r;  // EISDIR
  EXPECT_EQ(read_file(work() / "taken.part"), "abc");
  EXPECT_TRUE(std::filesystem::is_directory(work() / "taken" / "inner"));
}

TEST_F(PieceTest, PartFileThatIsALinkIsNeverFollowed) {
  auto outside = home().root() / "outside.txt";
  write_file(outside, "keep");
  std::filesystem::create_directories(work());
  std::filesystem::create_symlink(outside, work() / "t.txt.part");
  // The part file is opened without following a link, so ELOOP comes back, the outside file is
  // unchanged, and no target is made.
  auto r = piece("t.txt", "0", "overwritten", "1");
  EXPECT_TRUE(r.text.ends_with("(os error 40)")) << r;  // ELOOP
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_FALSE(std::filesystem::exists(work() / "t.txt"));
}

TEST_F(PieceTest, PartFileSharingAFileOutsideIsMadeAnew) {
  auto outside = home().root() / "shared.txt";
  write_file(outside, "keep");
  std::filesystem::create_directories(work());
  std::filesystem::create_hard_link(outside, work() / "t.txt.part");
  // A piece at offset 0 makes a new part file rather than truncating the one it shares with the
  // file outside, so that file keeps its content.
  EXPECT_TRUE(piece("t.txt", "0", "new", "1").is_json("3"));
  EXPECT_EQ(read_file(work() / "t.txt"), "new");
  EXPECT_EQ(read_file(outside), "keep");
}

TEST_F(PieceTest, ReusableByAnotherWriter) {
  // Another piece writer picks its own target and calls the shared steps.
  auto bytes = [](std::string_view s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  auto target = work() / "copy.pdf";
  std::filesystem::create_directories(work());
  // workfolder::write_piece returns the new size or fail(...) with the protocol's text, and
  // part_path appends ".part" to the target.
  EXPECT_EQ(workfolder::write_piece(target, 0, bytes("%PDF-1.7 "), false), 9u);
  EXPECT_EQ(workfolder::write_piece(target, 4, bytes("x"), false), fail("offset does not match"));
  EXPECT_EQ(workfolder::write_piece(target, 9, bytes("rest"), true), 13u);
  EXPECT_EQ(read_file(target), "%PDF-1.7 rest");
  EXPECT_EQ(workfolder::part_path(target), work() / "copy.pdf.part");
}

}  // namespace
}  // namespace kivo_desktop::files
