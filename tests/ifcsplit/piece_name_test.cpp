// Piece names: the Name attribute, the STEP string decoding and the file-name part.
#include <gtest/gtest.h>

#include <string>

#include "ifcsplit/piece_name.h"
#include "support/temp_home.h"
#include "sys/file.h"

using namespace kivo_desktop::ifcsplit;

// Checks how a piece gets its display name and file name from its root instance.
// piece_name_from_text takes the third attribute when it is a quoted string and decodes it with
// decode_step_string. clean_name_part turns each character other than letters, numbers, underscore
// and marks belonging to letters into a hyphen, trims hyphens at both ends and cuts after 40
// characters. piece_file_name adds a one-based number at least two digits wide and .ifc.
// read_piece_name reads the root's text from the file, given only an offset and a length.
TEST(IfcPieceName, NameAndFileName) {
  struct Case {
    const char* what;
    std::string text;  // the root instance
    std::size_t piece;
    std::string name;
    std::string file;
  };
  const std::string sixty(60, 'a');
  // Quoted commas, parentheses and surrounding blanks are allowed. An unset, unquoted or missing
  // Name gives an empty name, and a name that cleans to nothing gets the file part "part". Piece
  // numbers here are zero-based: 9 prints as 10- and 99 as 100-.
  const Case cases[] = {
      {"plain", "#1=IFCBUILDINGSTOREY('g',#2,'Level 1',$,$);", 0, "Level 1", "01-Level-1.ifc"},
      {"doubled quote", "#1=IFCBUILDINGSTOREY('g',#2,'It''s',$);", 1, "It's", "02-It-s.ifc"},
      {"encoded umlaut", "#1=IFCBUILDINGSTOREY('g',#2,'\\X2\\00DC\\X0\\ber',$);", 0,
       "\xC3\x9C"
       "ber",
       "01-\xC3\x9C"
       "ber.ifc"},
      {"punctuation only", "#1=IFCBUILDINGSTOREY('g',#2,' -- !! ',$);", 2, " -- !! ",
       "03-part.ifc"},
      {"unset", "#1=IFCBUILDINGSTOREY('g',#2,$,$);", 0, "", "01-part.ifc"},
      {"empty", "#1=IFCBUILDINGSTOREY('g',#2,'',$);", 0, "", "01-part.ifc"},
      {"sixty letters", "#1=IFCSPACE('g',#2,'" + sixty + "');", 9, sixty,
       "10-" + sixty.substr(0, 40) + ".ifc"},
      {"commas and parentheses inside", "#1=IFCSPACE('g',(#2,#3),' a,(b) ',$);", 0, " a,(b) ",
       "01-a--b.ifc"},
      {"blanks around the value", "#1=IFCSPACE('g',#2,\n  'x'  ,$);", 99, "x", "100-x.ifc"},
      {"not quoted", "#1=IFCSPACE('g',#2,.T.,$);", 0, "", "01-part.ifc"},
      {"fewer attributes", "#1=IFCSPACE('g');", 0, "", "01-part.ifc"},
      {"no parenthesis", "#1=IFCSPACE;", 0, "", "01-part.ifc"},
      {"Cyrillic", "#1=IFCBUILDINGSTOREY('g',#2,'\\X2\\0423\\X0\\1');", 0,
       "\xD0\xA3"
       "1",
       "01-\xD0\xA3"
       "1.ifc"},
      {"numbers of other categories", "#1=IFCSPACE('g',#2,'\\X2\\216300B2\\X0\\_x');", 0,
       "\xE2\x85\xA3\xC2\xB2_x", "01-\xE2\x85\xA3\xC2\xB2_x.ifc"},
      // Marks that are part of a letter (vowel signs, Other_Alphabetic) stay; the nukta and
      // the Thai tone mark are marks of no letter and become hyphens.
      {"Devanagari vowel signs",
       "#1=IFCBUILDINGSTOREY('g',#2,'\u092A\u0939\u0932\u0940 "
       "\u092E\u0902\u091C\u093C\u093F\u0932',$);",
       0, "\u092A\u0939\u0932\u0940 \u092E\u0902\u091C\u093C\u093F\u0932",
       "01-\u092A\u0939\u0932\u0940-\u092E\u0902\u091C-\u093F\u0932.ifc"},
      {"Thai vowel sign", "#1=IFCBUILDINGSTOREY('g',#2,'\u0E0A\u0E31\u0E49\u0E19 2',$);", 1,
       "\u0E0A\u0E31\u0E49\u0E19 2", "02-\u0E0A\u0E31-\u0E19-2.ifc"},
      {"circled letter", "#1=IFCBUILDINGSTOREY('g',#2,'\u24B6 Block',$);", 2, "\u24B6 Block",
       "03-\u24B6-Block.ifc"},
      {"Arabic vowel mark", "#1=IFCSPACE('g',#2,'\u0645\u064E\u0628\u0646\u0649');", 0,
       "\u0645\u064E\u0628\u0646\u0649", "01-\u0645\u064E\u0628\u0646\u0649.ifc"},
      {"raw UTF-8 kept, invalid bytes replaced", "#1=IFCSPACE('g',#2,'\xE6\xA0\x87\xFF');", 0,
       "\xE6\xA0\x87\xEF\xBF\xBD", "01-\xE6\xA0\x87.ifc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = piece_name_from_text(c.text);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(piece_file_name(c.piece, name), c.file);
  }
}

TEST(IfcPieceName, DecodesStepStrings) {
  struct Case {
    std::string in, out;
  };
  // Hex digits may be lower case, and an unpaired high or low surrogate each become U+FFFD while
  // the text between them stays.
  const Case cases[] = {
      {"a''b''''c", "a'b''c"},
      {"\\X2\\00DC\\X0\\", "\xC3\x9C"},
      {"\\X2\\00dc00e4\\X0\\!", "\xC3\x9C\xC3\xA4!"},
      {"x\\X2\\00ZZ00DC\\X0\\y", "x\xC3\x9Cy"},             // a bad group is skipped
      {"\\X2\\00DC00\\X0\\", "\xC3\x9C"},                   // a short last group too
      {"\\X2\\D83DDE00\\X0\\", "\xF0\x9F\x98\x80"},         // a surrogate pair
      {"\\X2\\D800\\X0\\a\\X2\\DC00\\X0\\",
       "\xEF\xBF\xBD"
       "a\xEF\xBF\xBD"},
      {"a\\X2\\0041", "aA"},                                  // no end marker
      {"\\S\\a \\X\\E4 \\\\", "\\S\\a \\X\\E4 \\\\"},         // other escapes stay
  };
  for (const Case& c : cases) EXPECT_EQ(decode_step_string(c.in), c.out) << c.in;
}

TEST(IfcPieceName, CleansNames) {
  EXPECT_EQ(clean_name_part("--Level 1--"), "Level-1");
  EXPECT_EQ(clean_name_part("\xE6\xA0\x87\xE9\xAB\x98 1"), "\xE6\xA0\x87\xE9\xAB\x98-1");
  EXPECT_EQ(clean_name_part("a/b\\c:d"), "a-b-c-d");
  EXPECT_EQ(clean_name_part(""), "part");
  // Cut after 40 characters, not bytes; the cut may end in a hyphen.
  std::string umlauts;
  // Thirty-nine two-byte letters plus a blank and x make 41 characters in 80 bytes; the blank
  // becomes a hyphen and the cut after 40 characters drops the x.
  for (int i = 0; i < 39; ++i) umlauts += "\xC3\xBC";
  EXPECT_EQ(clean_name_part(umlauts + " x"), umlauts + "-");
}

TEST(IfcPieceName, ReadsTheRootFromTheFile) {
  kivo_test::TempHome tmp;
  std::string before = "ISO-10303-21;\nDATA;\n";
  std::string near = "#1=IFCBUILDINGSTOREY('g',#2,'Near',$);";
  std::string far = "#2=IFCBUILDINGSTOREY('" + std::string(4100, 'g') + "',#2,'Far',$);";
  // The prefix is 13 bytes and the g's fill up to byte 4090; "',#2," brings it to 4095, so the
  // Name's opening quote is the 4096th byte and its text lies beyond what is read.
  std::string edge = "#3=IFCSPACE('" + std::string(4096 - 19, 'g') + "',#2,'Cut');";
  auto path = tmp.root() / "m.ifc";
  kivo_test::write_file(path, before + near + far + edge);
  // Opened for reading through links, as the splitter does; each lookup below passes a hand-made
  // StepInstance with only offset and length set.
  auto file =
      kivo_desktop::sys::File::open(path, kivo_desktop::sys::File::Mode::read_through_links);
  ASSERT_TRUE(file.has_value());
  auto at = [&](std::uint64_t offset, std::size_t length) {
    // The offset field holds 48 bits; the test's offsets are far below that.
    return read_piece_name(
        *file, StepInstance{offset & 0xFFFF'FFFF'FFFF, 0, static_cast<std::uint32_t>(length), 0});
  };
  EXPECT_EQ(at(before.size(), near.size()), "Near");
  EXPECT_EQ(at(before.size() + near.size(), far.size()), "");  // beyond the first 4,096 bytes
  EXPECT_EQ(at(before.size() + near.size() + far.size(), edge.size()), "");  // cut inside the Name
  EXPECT_EQ(at(before.size() + near.size() + far.size() + edge.size(), 100), "");  // past the end
}
