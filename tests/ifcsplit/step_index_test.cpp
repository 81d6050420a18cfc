// The header checks and the one-pass instance index.
#include <gtest/gtest.h>

#include <string>

#include "ifcsplit/step_index.h"
#include "ifcsplit/step_masks.h"
#include "support/temp_home.h"

using namespace kivo_desktop::ifcsplit;

namespace {

// Every body is indexed after this header, so offsets in the tests below are measured from
// head.size(); it ends with "DATA;\n" so the body's first byte starts the DATA section.
const std::string head = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n";

// "TYPE:3,L7,L8" per instance, joined by blanks; L marks a reference inside a list.
// With `where`, each instance also shows its offset, length and type number.
std::string dump(const StepIndex& index, bool where = false) {
  // Turns an index into one comparable string, so whole indexes can be checked with a single
  // EXPECT_EQ, and the ranged and one-pass indexes can be compared byte for byte.
  std::string out;
  for (std::uint32_t i = 0; i < index.instances.size(); ++i) {
    if (!out.empty()) out += ' ';
    const StepInstance& inst = index.instances[i];
    if (where)
      out += std::to_string(std::uint64_t{inst.offset}) + '+' + std::to_string(inst.length) + '/' +
             std::to_string(std::uint64_t{inst.type}) + '/';
    out += type_name(index, i) + ':';
    bool first = true;
    for (std::uint32_t r : instance_refs(index, i)) {
      if (!first) out += ',';
      first = false;
      // list_ref_bit is carried in the stored reference itself and is masked off before printing
      // the number. So "(#7,#8)" prints "L7,L8", while a direct "#3" prints "3".
      if (r & list_ref_bit) out += 'L';
      out += std::to_string(r & ~list_ref_bit);
    }
  }
  return out;
}

StepIndex index_of(std::string_view body, const IndexOptions& options = {}) {
  // When indexing fails, EXPECT_TRUE records the error and an empty StepIndex is returned. The
  // failure then also shows up as an empty dump instead of a crash.
  auto index = index_step_bytes(head + std::string(body), options);
  EXPECT_TRUE(index.has_value()) << index.error();
  return index ? std::move(*index) : StepIndex{};
}

// A header of exactly `size` bytes: the first line, filler and a "DATA;" line.
std::string header_of_size(std::size_t size) {
  std::string first = "ISO-10303-21;\n", last = "DATA;\n";
  // The filler is size minus 14 bytes for the first line, 6 for "DATA;\n" and 1 for its own
  // newline. For size 30 that is 9 x's: 14+9+1+6 = 30. This needs size of at least 21.
  std::string filler(size - first.size() - last.size() - 1, 'x');
  return first + filler + "\n" + last;
}

}  // namespace

TEST(IfcHeader, AcceptsAndRefuses) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;        // empty when accepted
    std::size_t header_size;  // when accepted
  };
  const std::string ok_head = "ISO-10303-21;\nHEADER;\nENDSEC;\n";
  // header_size is the expected length of the accepted header, through the end of the DATA; line.
  // With blanks, "  data;  \r\n" adds 2+5+2+2 = 11 bytes to ok_head. The schema line case is 14 +
  // 22 + 6 = 42 bytes. Leading "\n \t" gives 3 + 14 + 6 = 23 bytes.
  const Case cases[] = {
      {"lower-case data between blanks, CR LF", ok_head + "  data;  \r\n#1=A();", "",
       ok_head.size() + 11},
      {"schema line ending in DATA;", "ISO-10303-21;\nFILE_SCHEMA(('IFC4'));DATA;\n#1=A();", "",
       42},
      {"DATA; at the end of the file", "ISO-10303-21;\nDATA;", "", 19},
      {"leading blank lines", "\n \tISO-10303-21;\nDATA;\n", "", 23},
      {"lower case after other text", ok_head + "ENDSEC;data;\n#1=A();", std::string(no_data_text),
       0},
      {"blanks inside DATA;", ok_head + "DATA ;\n", std::string(no_data_text), 0},
      {"byte-order mark", "\xEF\xBB\xBFISO-10303-21;\nDATA;\n", std::string(not_ifc_text), 0},
      {"not a STEP file", "HELLO\nDATA;\n", std::string(not_ifc_text), 0},
      {"CR-only lines", "ISO-10303-21;\rHEADER;\rENDSEC;\rDATA;\r#1=A();\r",
       std::string(no_data_text), 0},
      {"empty file", "", std::string(no_data_text), 0},
      {"header of exactly the limit", header_of_size(max_header_bytes) + "#1=A();", "",
       max_header_bytes},
      {"one byte over the limit", header_of_size(max_header_bytes + 1),
       std::string(header_too_long_text), 0},
      {"CR-only file over the limit", "ISO-10303-21;" + std::string(max_header_bytes, '\r'),
       std::string(header_too_long_text), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // These calls pass no IndexOptions, so the header rules are checked with the default threads,
    // range size and mask level.
    auto index = index_step_bytes(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(index.has_value()) << index.error();
      // The stored header must be exactly the file's first header_size bytes, including the CR LF
      // or LF after DATA;.
      EXPECT_EQ(index->header, c.text.substr(0, c.header_size));
    } else {
      ASSERT_FALSE(index.has_value());
      EXPECT_EQ(index.error(), c.error);
    }
  }
}

TEST(IfcIndex, StateMachine) {
  struct Case {
    const char* what;
    std::string body;
    std::string expected;
  };
  const std::string long_a(70, 'A');
  // In "quote inside a comment inside an instance", the quote in "it's" opens a string, because a
  // comment inside an instance is attribute text. That string runs to the final "');", so C gets
  // no references and #6=D is never indexed. References to #0 and to ids beyond 2^31-1 are left
  // out of the reference list.
  const Case cases[] = {
      {"direct and list references", "#5=IFCWALL('a',#3,(#7,#8),$);", "IFCWALL:3,L7,L8"},
      {"blanks inside the id and type", "# 1 2 = ifc wall ( #3 ) ;", "IFCWALL:3"},
      {"comment between instances", "/* #1=X(#2); */#2=B(#9);", "B:9"},
      {"comment inside an instance is attribute text", "#3=C(/* #4 */#5);", "C:4,5"},
      {"quote inside a comment inside an instance", "#3=C(/* it's */#5);#6=D();');", "C:"},
      {"slash right before #", "/#1=A();", "A:"},
      {"# then =", "#=A();#2=B();", "B:"},
      {"letter before =", "#1a=A();#2=B();", "B:"},
      {"second # abandons", "##1=A();", ""},
      {"VT is no blank", "#\v1=A();", ""},
      {"references to 0 and beyond 2^31-1", "#1=A(#0,#2147483648,#99999999999,#2147483647);",
       "A:2147483647"},
      {"quoted text is skipped", "#1=A('#5;'',#6',#7);", "A:7"},
      {"semicolon inside parentheses", "#1=A((;),#2);#3=B();", "A:2 B:"},
      {"partial entities", "#1=(IFCA()IFCB(#2));", ":L2"},
      {"end of file inside an instance", "#1=A();#2=B(#1", "A:"},
      {"type names cut at 64 bytes", "#1=" + long_a + "X();#2=" + long_a + "Y();",
       long_a.substr(0, 64) + ": " + long_a.substr(0, 64) + ":"},
      {"trailer and other sections leave nothing", "#1=A();\nENDSEC;\nEND-ISO-10303-21;\n", "A:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dump(index_of(c.body)), c.expected);
  }
}

TEST(IfcIndex, OffsetsIdsAndInterning) {
  StepIndex index = index_of("#5=IFCWALL('a',#3);\n/* c */ #7=ifcwall();#7=IFCSLAB(#5);#0=Z();");
  ASSERT_EQ(index.instances.size(), 4u);
  EXPECT_EQ(std::uint64_t{index.instances[0].offset}, head.size());
  EXPECT_EQ(index.instances[0].length, 19u);
  EXPECT_EQ(std::uint64_t{index.instances[1].offset}, head.size() + 28);
  EXPECT_EQ(std::uint64_t{index.instances[0].type}, std::uint64_t{index.instances[1].type});
  EXPECT_EQ(sizeof(StepInstance), 16u);
  EXPECT_EQ(index.types.size(), 3u);
  // A later instance of the same id wins; id 0 is indexed too.
  EXPECT_EQ(resolve(index, 7), 2u);
  EXPECT_EQ(resolve(index, 5), 0u);
  EXPECT_EQ(resolve(index, 0), 3u);
  // resolve ignores list_ref_bit, so a reference read from inside a list finds the same instance
  // as a direct one.
  EXPECT_EQ(resolve(index, 5 | list_ref_bit), 0u);
  EXPECT_FALSE(resolve(index, 6).has_value());
  EXPECT_FALSE(resolve(index, 100000).has_value());
  // Small ids keep the id table dense; only the huge ids of the next test switch it to sparse.
  EXPECT_FALSE(index.ids.sparse());
}

TEST(IfcIndex, HugeIdsNeedNoHugeTable) {
  // Ids beyond 2^31-1 saturate at 2^32-1 and still index, without a 16 GiB table.
  StepIndex index = index_of("#1=A(#3000000000);#3000000000=B();#99999999999=C();#1=D();");
  ASSERT_EQ(index.instances.size(), 4u);
  // 99999999999 saturates to 4294967295, so find of 2^32-1 gives instance 3. Because the ids are
  // this large, the table must be sparse.
  EXPECT_TRUE(index.ids.sparse());
  EXPECT_EQ(index.ids.find(3000000000u), 2u);
  EXPECT_EQ(index.ids.find(4294967295u), 3u);
  EXPECT_EQ(resolve(index, 1), 3u);
  EXPECT_FALSE(resolve(index, 2).has_value());
  // A's reference #3000000000 is beyond 2^31-1, so it is dropped and A prints with no references.
  EXPECT_EQ(dump(index), "A: B: C: D:");
}

TEST(IfcIndex, ReadsFilesAcrossBufferRefills) {
  // More than one range of the index pass, with an instance across the boundary.
  std::string body;
  std::size_t n = 0;
  // Growing past the default range_bytes plus 4096 forces at least two ranges, and some instance
  // is then cut by a range boundary. Each line has exactly one reference, to its own id, because
  // the numbers in the list are not references. That is why refs.size() is expected to equal n.
  while (body.size() < IndexOptions{}.range_bytes + 4096) {
    std::string id = std::to_string(++n);
    body += "#" + id + "=IFCCARTESIANPOINT((0.,1.,2.),#" + id + ");\n";
  }
  kivo_test::TempHome tmp;
  auto path = tmp.root() / "big.ifc";
  kivo_test::write_file(path, head + body);
  auto index = index_step_file(path);
  ASSERT_TRUE(index.has_value()) << index.error();
  ASSERT_EQ(index->instances.size(), n);
  EXPECT_EQ(index->refs.size(), n);
  const StepInstance& last = index->instances.back();
  // Each instance's length ends at its semicolon. Only the final "\n" follows the last one, hence
  // the +1 to reach the file's size.
  EXPECT_EQ(std::uint64_t{last.offset} + last.length + 1, head.size() + body.size());
  EXPECT_EQ(resolve(*index, static_cast<std::uint32_t>(n)), n - 1);

  auto missing = index_step_file(tmp.root() / "missing.ifc");
  ASSERT_FALSE(missing.has_value());
  // The message joins the system's error text with the OS error code, here 2 for a missing file.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// The DATA section is scanned in ranges by several threads. Wherever the ranges are cut
// (inside strings, comments, references, type names, or where no range can start) the
// index must be the one pass's index.
TEST(IfcIndex, RangesGiveTheOnePassIndex) {
  const std::string bodies[] = {
      "#5=IFCWALL('a',#3,(#7,#8),$);\n#6=IFCSLAB('b;\n#9=X(#1);',#5);\n#7=IFCWALL(#6);\n",
      "/* #1=X(#2); */#2=B(#9);\n/* it's; #4=C(); */\n#3=C(/* it's */#5);\n#6=D();');\n#8=E(#6);\n",
      "#1a=A('#2=B(');\n#3=C(#1);\n#4=D('x');#5=E();  ;  #6=F((#4,#5));\n",
      "#1=A(#12345678901234,#0,#2147483647);\n#7=ifc wall (#1);\n#7=IFCSLAB(#7);\n#=A();##2=B();\n",
      "#1=A('''';#2=B();''');\n#3=C('' ; #4=D();');\n#5=F(#3);\n#6=G(#5",
      "#1=A();;;;#2=B();  \t;\r\n#3=C((;),#2);#4=" + std::string(70, 'T') +
          "(#3);#5=(IFCA()IFCB(#4));\n",
  };
  // One thread with a 1 GiB range scans every body here as a single range, and that result is the
  // reference for the ranged runs.
  const IndexOptions one_pass{1, std::size_t{1} << 30};
  for (const std::string& body : bodies) {
    StepIndex expected = index_of(body, one_pass);
    // Ranges as small as one byte put cuts inside every token of the bodies, so each cut position
    // is tried.
    for (std::size_t range : {1, 2, 3, 5, 7, 11, 16, 64, 100, 150}) {
      for (std::size_t threads : {1, 3}) {
        SCOPED_TRACE(body + " range " + std::to_string(range) + " threads " +
                     std::to_string(threads));
        StepIndex index = index_of(body, {threads, range});
        EXPECT_EQ(dump(index, true), dump(expected, true));
        EXPECT_EQ(index.refs.size(), expected.refs.size());
        // Ids 0 to 9 include ids that are absent or written only as references, so a disengaged
        // resolve is compared as well as a found one.
        for (std::uint32_t id = 0; id < 10; ++id)
          EXPECT_EQ(resolve(index, id), resolve(expected, id)) << id;
      }
    }
  }
}

// Most bytes are passed over 64 at a time, the rest goes through the byte machine. Each
// case is indexed with its bytes at every place in a block: in one pass, and in ranges of
// a few bytes, which only the byte machine scans.
TEST(IfcIndex, BlocksGiveTheByteMachineIndex) {
  struct Case {
    const char* what;
    std::string body;
    std::string expected;
  };
  std::string doubled;
  // Forty "x''" make 120 bytes, longer than a 64-byte block, so doubled quotes land across block
  // ends at some shift.
  for (int i = 0; i < 40; ++i) doubled += "x''";
  // Ninety leading zeros make reference and id digits run across a block boundary. "#000…7" must
  // still read as 7.
  const std::string zeros(90, '0');
  const std::string long_t(70, 'T');
  const Case cases[] = {
      {"doubled quotes across blocks",
       "#1=A('" + doubled + "',#2);\n#3=B(#1,'" + doubled + "');\n#4=C((#3));", "A:2 B:1 C:L3"},
      {"a string open at a block's end, then instances",
       "#1=A('" + std::string(61, 's') + "');\n#2=B(#1,'x');\n#3=C((#2,#1));\n#4=D(#3);\n#5=E(#4);",
       "A: B:1 C:L2,L1 D:3 E:4"},
      {"semicolons, parentheses and references inside strings",
       "#1=A('a;b#5;(c)');\n#2=B('#7=X(#8);',#1,')');\n#3=C('(((',#2);\n#4=D(#3,';');\n#5=E(#4);",
       "A: B:1 C:2 D:3 E:4"},
      {"comments between instances",
       "/* #9=X(#1); it's */\n#1=A(#2);/**/#2=B();/* ' */#3=C(#1);\n/*/ #4=Y(); */#5=D(#3);",
       "A:2 B: C:1 D:3"},
      {"quotes and slashes between instances",
       "#1=A(); ' #2=B(#1); / #3=C(#2);'\n#4=D(#3);\n#5=E('/',#4);", "A: B:1 C:2 D:3 E:4"},
      {"non-ASCII in strings and type names",
       "#1=A('\xC3\xA9t\xC3\xA9 "
       "''\xE2\x80\x93''');\n#2=b\xC3\xA9(#1,'\xF0\x9F\x8F\xA0');\n#3=C(#2);",
       "A: B\xC3\xA9:1 C:2"},
      {"blanks and lower case in an instance's start",
       "# 12 = ifc wall ( #3 ) ;\n#13 =IFCSLAB(#12);\n#14= IFCROOF(#13);\n#15=IfcSpace(#14);",
       "IFCWALL:3 IFCSLAB:12 IFCROOF:13 IFCSPACE:14"},
      {"long type names", "#1=" + long_t + "(#2);\n#2=" + long_t.substr(0, 64) + "(#1);\n#3=C(#2);",
       long_t.substr(0, 64) + ":2 " + long_t.substr(0, 64) + ":1 C:2"},
      {"digits across blocks",
       "#1=A(#" + zeros + "7,(#" + zeros + "8));\n#" + zeros + "2=B(#1);\n#3=C(#2);",
       "A:7,L8 B:1 C:2"},
      {"semicolons inside parentheses and partial entities",
       "#1=A((;),#2);\n#3=(IFCA()IFCB(#1));\n#4=D((#3,(#1)),';');\n#5=E(#4);",
       "A:2 :L1 D:L3,L1 E:4"},
      {"abandoned starts", "##1=A();#=B();#1a=C();#2=D(#1);\n#3=E(#2);\n#4=F(#3);\n#5=G(#4);",
       "D:1 E:2 F:3 G:4"},
      {"the file ends inside a string", "#1=A(#2);\n#2=B(#1);\n#3=C(#2);\n#4=D(#3,'abc;",
       "A:2 B:1 C:2"},
      {"the file ends inside a reference", "#1=A(#2);\n#2=B(#1);\n#3=C(#2);\n#4=D(#3,#12",
       "A:2 B:1 C:2"},
      {"the file ends inside a type name", "#1=A(#2);\n#2=B(#1);\n#3=C(#2);\n#4=IFCWA",
       "A:2 B:1 C:2"},
  };
  for (const Case& c : cases) {
    // Leading blanks move the body by 0 to 63 bytes. Each of its bytes then falls at every
    // position within a 64-byte block.
    for (std::size_t shift = 0; shift < 64; ++shift) {
      SCOPED_TRACE(std::string(c.what) + ", shifted by " + std::to_string(shift));
      std::string body = std::string(shift, ' ') + c.body;
      for (MaskLevel level : mask_levels()) {
        SCOPED_TRACE("mask level " + std::to_string(static_cast<int>(level)));
        EXPECT_EQ(dump(index_of(body, {1, std::size_t{1} << 30, level})), c.expected);
      }
      // Two threads with 5-byte ranges keep every range below a block, so this run is the byte
      // machine's own result to compare against.
      EXPECT_EQ(dump(index_of(body, {2, 5})), c.expected);
    }
  }
}

// The processor's mask code against the portable code, on the bytes that matter among
// others, and one block worked out by hand.
TEST(IfcIndex, MaskLevelsAgree) {
  const std::string alphabet = "'#();/*=,$.AZaz09_@[`{\n \xC3\xA9";
  std::string bytes(std::size_t{64} * 100, ' ');
  // A fixed seed through xorshift keeps the random block contents the same on every run. The draws
  // pick from the alphabet so that quotes, parentheses, '#', ';', comment signs and multi-byte
  // UTF-8 appear often.
  std::uint64_t x = 88172645463325252ull;
  for (char& c : bytes) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = alphabet[x % alphabet.size()];
  }
  std::vector<BlockMasks> expected(100), got(100);
  classify_blocks(MaskLevel::portable, bytes.data(), expected);
  for (MaskLevel level : mask_levels()) {
    SCOPED_TRACE(static_cast<int>(level));
    // got is cleared before each level, so a level that wrote nothing cannot pass on values left
    // by the level before.
    std::fill(got.begin(), got.end(), BlockMasks{});
    classify_blocks(level, bytes.data(), got);
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].quote_parity, expected[k].quote_parity) << k;
      EXPECT_EQ(got[k].open, expected[k].open) << k;
      EXPECT_EQ(got[k].close, expected[k].close) << k;
      EXPECT_EQ(got[k].hash_or_semicolon, expected[k].hash_or_semicolon) << k;
      EXPECT_EQ(got[k].between, expected[k].between) << k;
      EXPECT_EQ(got[k].digit, expected[k].digit) << k;
      EXPECT_EQ(got[k].name, expected[k].name) << k;
    }
  }
  // The text fills positions 0 to 17 ("/" at 17), and 46 blanks make exactly 64 bytes. A quote is
  // put at 63, so a string is open at the block's end.
  std::string block = "#1=A('x''y;',#2);/" + std::string(46, ' ');
  block[63] = '\'';
  BlockMasks m{};
  // A span of one BlockMasks makes classify_blocks read exactly one 64-byte block.
  classify_blocks(MaskLevel::portable, block.data(), std::span(&m, 1));
  auto bits = [](std::initializer_list<int> at) {
    std::uint64_t out = 0;
    for (int i : at) out |= std::uint64_t{1} << i;
    return out;
  };
  // Quotes at 5, 7, 8, 11 and 63: the bytes from 5 to 6, from 8 to 10 and 63 are inside.
  EXPECT_EQ(m.quote_parity, bits({5, 6, 8, 9, 10, 63}));
  EXPECT_EQ(m.open, bits({4}));
  EXPECT_EQ(m.close, bits({15}));
  // The ';' at 10 lies inside the string, yet its bit is still set, so this mask marks bytes
  // regardless of quoting.
  EXPECT_EQ(m.hash_or_semicolon, bits({0, 10, 13, 16}));
  // The expected bits are the two '#' at 0 and 13, the quotes at 5, 7, 8, 11 and 63, and the '/'
  // at 17.
  EXPECT_EQ(m.between, bits({0, 5, 7, 8, 11, 13, 17, 63}));
  EXPECT_EQ(m.digit, bits({1, 14}));
  // The letter A at 3 and the digits at 1 and 14 are set, and no punctuation is, so name covers
  // letters and digits.
  EXPECT_EQ(m.name, bits({1, 3, 14}));
}
