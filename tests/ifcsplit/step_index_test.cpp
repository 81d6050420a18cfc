// The header checks and the one-pass instance index.
#include <gtest/gtest.h>

#include <string>

#include "ifcsplit/step_index.h"
#include "support/temp_home.h"

using namespace kivo_desktop::ifcsplit;

namespace {

const std::string head = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n";

// "TYPE:3,L7,L8" per instance, joined by blanks; L marks a reference inside a list.
// With `where`, each instance also shows its offset, length and type number.
std::string dump(const StepIndex& index, bool where = false) {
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
      if (r & list_ref_bit) out += 'L';
      out += std::to_string(r & ~list_ref_bit);
    }
  }
  return out;
}

StepIndex index_of(std::string_view body, const IndexOptions& options = {}) {
  auto index = index_step_bytes(head + std::string(body), options);
  EXPECT_TRUE(index.has_value()) << index.error();
  return index ? std::move(*index) : StepIndex{};
}

// A header of exactly `size` bytes: the first line, filler and a "DATA;" line.
std::string header_of_size(std::size_t size) {
  std::string first = "ISO-10303-21;\n", last = "DATA;\n";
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
  const Case cases[] = {
      {"lower-case data between blanks, CR LF", ok_head + "  data;  \r\n#1=A();", "", ok_head.size() + 11},
      {"schema line ending in DATA;", "ISO-10303-21;\nFILE_SCHEMA(('IFC4'));DATA;\n#1=A();", "", 42},
      {"DATA; at the end of the file", "ISO-10303-21;\nDATA;", "", 19},
      {"leading blank lines", "\n \tISO-10303-21;\nDATA;\n", "", 23},
      {"lower case after other text", ok_head + "ENDSEC;data;\n#1=A();", std::string(no_data_text), 0},
      {"blanks inside DATA;", ok_head + "DATA ;\n", std::string(no_data_text), 0},
      {"byte-order mark", "\xEF\xBB\xBFISO-10303-21;\nDATA;\n", std::string(not_ifc_text), 0},
      {"not a STEP file", "HELLO\nDATA;\n", std::string(not_ifc_text), 0},
      {"CR-only lines", "ISO-10303-21;\rHEADER;\rENDSEC;\rDATA;\r#1=A();\r", std::string(no_data_text), 0},
      {"empty file", "", std::string(no_data_text), 0},
      {"header of exactly the limit", header_of_size(max_header_bytes) + "#1=A();", "", max_header_bytes},
      {"one byte over the limit", header_of_size(max_header_bytes + 1), std::string(header_too_long_text), 0},
      {"CR-only file over the limit", "ISO-10303-21;" + std::string(max_header_bytes, '\r'),
       std::string(header_too_long_text), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto index = index_step_bytes(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(index.has_value()) << index.error();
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
      {"references to 0 and beyond 2^31-1", "#1=A(#0,#2147483648,#99999999999,#2147483647);", "A:2147483647"},
      {"quoted text is skipped", "#1=A('#5;'',#6',#7);", "A:7"},
      {"semicolon inside parentheses", "#1=A((;),#2);#3=B();", "A:2 B:"},
      {"partial entities", "#1=(IFCA()IFCB(#2));", ":L2"},
      {"end of file inside an instance", "#1=A();#2=B(#1", "A:"},
      {"type names cut at 64 bytes", "#1=" + long_a + "X();#2=" + long_a + "Y();", long_a.substr(0, 64) + ": " + long_a.substr(0, 64) + ":"},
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
  EXPECT_EQ(resolve(index, 5 | list_ref_bit), 0u);
  EXPECT_FALSE(resolve(index, 6).has_value());
  EXPECT_FALSE(resolve(index, 100000).has_value());
  EXPECT_FALSE(index.ids.sparse());
}

TEST(IfcIndex, HugeIdsNeedNoHugeTable) {
  // Ids beyond 2^31-1 saturate at 2^32-1 and still index, without a 16 GiB table.
  StepIndex index = index_of("#1=A(#3000000000);#3000000000=B();#99999999999=C();#1=D();");
  ASSERT_EQ(index.instances.size(), 4u);
  EXPECT_TRUE(index.ids.sparse());
  EXPECT_EQ(index.ids.find(3000000000u), 2u);
  EXPECT_EQ(index.ids.find(4294967295u), 3u);
  EXPECT_EQ(resolve(index, 1), 3u);
  EXPECT_FALSE(resolve(index, 2).has_value());
  EXPECT_EQ(dump(index), "A: B: C: D:");
}

TEST(IfcIndex, ReadsFilesAcrossBufferRefills) {
  // More than one range of the index pass, with an instance across the boundary.
  std::string body;
  std::size_t n = 0;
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
  EXPECT_EQ(std::uint64_t{last.offset} + last.length + 1, head.size() + body.size());
  EXPECT_EQ(resolve(*index, static_cast<std::uint32_t>(n)), n - 1);

  auto missing = index_step_file(tmp.root() / "missing.ifc");
  ASSERT_FALSE(missing.has_value());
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
      "#1=A();;;;#2=B();  \t;\r\n#3=C((;),#2);#4=" + std::string(70, 'T') + "(#3);#5=(IFCA()IFCB(#4));\n",
  };
  const IndexOptions one_pass{1, std::size_t{1} << 30};
  for (const std::string& body : bodies) {
    StepIndex expected = index_of(body, one_pass);
    for (std::size_t range : {1, 2, 3, 5, 7, 11, 16, 64}) {
      for (std::size_t threads : {1, 3}) {
        SCOPED_TRACE(body + " range " + std::to_string(range) + " threads " + std::to_string(threads));
        StepIndex index = index_of(body, {threads, range});
        EXPECT_EQ(dump(index, true), dump(expected, true));
        EXPECT_EQ(index.refs.size(), expected.refs.size());
        for (std::uint32_t id = 0; id < 10; ++id) EXPECT_EQ(resolve(index, id), resolve(expected, id)) << id;
      }
    }
  }
}
