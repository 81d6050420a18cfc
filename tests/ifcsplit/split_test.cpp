// Piece writing: what each piece file holds, relation filtering, batches and replaced files.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "ifcsplit/ifcsplit.h"
#include "ifcsplit/piece_marks.h"
#include "ifcsplit/relations.h"
#include "support/temp_home.h"

using namespace kivo_desktop::ifcsplit;
namespace fs = std::filesystem;

namespace {

// Checks split_ifc and clear_and_split_ifc on small models in a temporary folder: which instances
// each piece file holds, how relation text is cut to one piece, naming and numbering, clearing and
// replacing earlier output, links at part and final names, and the empty and failing cases with
// ifc_split_result_json. head is both the sources' header and the exact start of every piece file,
// which lines_of relies on. FilterModel builds marks by hand so that filter_relation_text and
// RelationText::filter can be compared on the same input.
const std::string head =
    "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;"
    "\n";
const std::string trailer = "ENDSEC;\nEND-ISO-10303-21;\n";

// Three storeys; shared owner history, units, style; walls with openings, geometry and
// properties; relations within one storey and across two.
const std::string three_storeys =
    "#1=IFCOWNERHISTORY($,$,$,.ADDED.,$,$,$,0);\n"
    "#2=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
    "#3=IFCUNITASSIGNMENT((#2));\n"
    "#4=IFCPROJECT('p',#1,'Project',$,$,$,$,$,#3);\n"
    "#5=IFCSITE('s',#1,'Site',$,$,$,$,$,.ELEMENT.,$,$,$,$,$);\n"
    "#6=IFCBUILDING('b',#1,'Building',$,$,$,$,$,.ELEMENT.,$,$,$);\n"
    "#10=IFCBUILDINGSTOREY('a',#1,'Level 1',$,$,$,$,$,.ELEMENT.,0.);\n"
    "#11=IFCBUILDINGSTOREY('b',#1,'Level 2',$,$,$,$,$,.ELEMENT.,3.);\n"
    "#12=IFCBUILDINGSTOREY('c',#1,'Roof',$,$,$,$,$,.ELEMENT.,6.);\n"
    "#7=IFCRELAGGREGATES('r1',#1,$,$,#4,(#5));\n"
    "/* a comment between instances is not copied */\n"
    "#8=IFCRELAGGREGATES('r2',#1,$,$,#5,(#6));\n"
    "#9=IFCRELAGGREGATES('r3',#1,$,$,#6,(#10,#11,#12));\n"
    "#20=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#21=IFCLOCALPLACEMENT($,#22);\n"
    "#22=IFCAXIS2PLACEMENT3D(#20,$,$);\n"
    "#23=IFCWALL('w1',#1,'Wall 1',$,$,#21,$,$,$);\n"
    "#24=IFCWALL('w2',#1,'Wall 2',$,$,#21,$,$,$);\n"
    "#25=IFCWALL('w3',#1,'Wall 3',$,$,#21,$,$,$);\n"
    "#26=IFCOPENINGELEMENT('o1',#1,'Opening',$,$,#21,$,$,$);\n"
    "#27=IFCRELVOIDSELEMENT('v1',#1,$,$,#23,#26);\n"
    "#30=IFCRELCONTAINEDINSPATIALSTRUCTURE('c1',#1,$,$,(#23),#10);\n"
    "#31=IFCRELCONTAINEDINSPATIALSTRUCTURE('c2',#1,$,$,(#24),#11);\n"
    "#32=IFCRELCONTAINEDINSPATIALSTRUCTURE('c3',#1,$,$,(#25),#12);\n"
    "#40=IFCCOLOURRGB($,1.,0.,0.);\n"
    "#41=IFCSTYLEDITEM(#42,(#40),$);\n"
    "#42=IFCEXTRUDEDAREASOLID($,$,$,1.);\n"
    "#43=IFCPROPERTYSET('ps',#1,'Props',$,());\n"
    "#44=IFCRELDEFINESBYPROPERTIES('d',#1,$,$,(#23,#24,#26),#43);\n"
    "#45=IFCRELASSOCIATESMATERIAL('m',#1,'a#24,''#23',$,(#23, #24),#46);\n"
    "#46=IFCMATERIAL('Brick',$,$);\n"
    "#47=IFCPRODUCTDEFINITIONSHAPE($,$,(#48));\n"
    "#48=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#42));\n"
    "ENDSEC;\nEND-ISO-10303-21;\n";

// The instance lines of a piece file, between the header and the trailer.
std::vector<std::string> lines_of(const std::string& file) {
  // Every piece ends with this trailer even when its source lacks one, as in the forty-storey
  // model.
  EXPECT_TRUE(file.starts_with(head));
  EXPECT_TRUE(file.ends_with(trailer));
  std::vector<std::string> out;
  std::string body = file.substr(head.size(), file.size() - head.size() - trailer.size());
  for (std::size_t at = 0; at < body.size();) {
    std::size_t lf = body.find('\n', at);
    out.push_back(body.substr(at, lf - at));
    at = lf + 1;
  }
  return out;
}

std::set<std::string> ids_of(const std::vector<std::string>& lines) {
  std::set<std::string> out;
  // The id is the text before the first '=', such as "#23"; the set compares without regard to
  // order.
  for (const auto& l : lines) out.insert(l.substr(0, l.find('=')));
  return out;
}

const std::string* line_of(const std::vector<std::string>& lines, std::string_view id) {
  for (const auto& l : lines)
    if (l.starts_with(std::string(id) + "=")) return &l;
  return nullptr;
}

struct Folder {
  kivo_test::TempHome tmp;
  fs::path model = tmp.root() / "model.ifc";
  fs::path out = tmp.root() / "model.ifc.floors";
  std::string read(const std::string& name) const { return kivo_test::read_file(out / name); }
};

}  // namespace

TEST(IfcSplit, ThreeStoreys) {
  Folder f;
  kivo_test::write_file(f.model, head + three_storeys);
  auto pieces = split_ifc(f.model, f.out);
  ASSERT_TRUE(pieces.has_value()) << pieces.error();
  ASSERT_EQ(pieces->size(), 3u);
  const char* files[] = {"01-Level-1.ifc", "02-Level-2.ifc", "03-Roof.ifc"};
  const char* names[] = {"Level 1", "Level 2", "Roof"};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ((*pieces)[k].file, files[k]);
    EXPECT_EQ((*pieces)[k].name, names[k]);
    EXPECT_EQ((*pieces)[k].elements, 1u);  // the wall; not the storey, not the opening
    EXPECT_EQ((*pieces)[k].bytes, fs::file_size(f.out / files[k]));
    // No leftover .part file stays beside a written piece.
    EXPECT_FALSE(fs::exists(f.out / (std::string(files[k]) + ".part")));
  }
  auto one = lines_of(f.read(files[0]));
  auto two = lines_of(f.read(files[1]));
  auto roof = lines_of(f.read(files[2]));

  // Storey 1: its wall with opening, placement, properties and material; shared data; the
  // ancestors; relations among them. Nothing of the other storeys.
  EXPECT_EQ(ids_of(one), (std::set<std::string>{"#1",  "#2",  "#3",  "#4",  "#5",  "#6",  "#10",
                                                "#7",  "#8",  "#9",  "#20", "#21", "#22", "#23",
                                                "#26", "#27", "#30", "#43", "#44", "#45", "#46"}));
  // The roof's wall #25 is in no property or material relation, so #43 to #46 are absent. The
  // styled item, colour and geometry #40 to #42, #47 and #48 are in no piece, since no wall refers
  // to them.
  EXPECT_EQ(ids_of(roof), (std::set<std::string>{"#1", "#2", "#3", "#4", "#5", "#6", "#12", "#7",
                                                 "#8", "#9", "#20", "#21", "#22", "#25", "#32"}));
  // File order, instance text unchanged, one line feed each.
  EXPECT_EQ(one.front(), "#1=IFCOWNERHISTORY($,$,$,.ADDED.,$,$,$,0);");
  // Instance text is copied byte for byte.
  EXPECT_EQ(*line_of(one, "#23"), "#23=IFCWALL('w1',#1,'Wall 1',$,$,#21,$,$,$);");
  // The storeys' aggregation names only the file's own storey.
  EXPECT_EQ(*line_of(one, "#9"), "#9=IFCRELAGGREGATES('r3',#1,$,$,#6,(#10));");
  EXPECT_EQ(*line_of(two, "#9"), "#9=IFCRELAGGREGATES('r3',#1,$,$,#6,(#11));");
  EXPECT_EQ(*line_of(roof, "#9"), "#9=IFCRELAGGREGATES('r3',#1,$,$,#6,(#12));");
  // Relations across two storeys are cut to each; a "#" inside a string stays.
  EXPECT_EQ(*line_of(one, "#44"), "#44=IFCRELDEFINESBYPROPERTIES('d',#1,$,$,(#23,#26),#43);");
  EXPECT_EQ(*line_of(two, "#44"), "#44=IFCRELDEFINESBYPROPERTIES('d',#1,$,$,(#24),#43);");
  // The quoted 'a#24,''#23' is untouched; #24 is dropped but the comma and blank after #23 remain.
  EXPECT_EQ(*line_of(one, "#45"),
            "#45=IFCRELASSOCIATESMATERIAL('m',#1,'a#24,''#23',$,(#23, ),#46);");
  // #23 is dropped with its comma, and the blank before #24 stays.
  EXPECT_EQ(*line_of(two, "#45"),
            "#45=IFCRELASSOCIATESMATERIAL('m',#1,'a#24,''#23',$,( #24),#46);");
  EXPECT_EQ(line_of(two, "#30"), nullptr);  // storey 1's containment
  // The void relation joins wall 1 and its opening, which are both in storey 1 only.
  EXPECT_EQ(line_of(two, "#27"), nullptr);
}

// Instances 1 and 3 belong to piece 0, 2 to piece 1; 4 is a storey outside piece 0;
// 5 is shared data; 99 does not exist. The marks are piece 0's.
struct FilterModel {
  // Instances #1 to #5 take positions 0 to 4, and piece_of, roots and contents use those
  // positions.
  StepIndex index = *index_step_bytes(
      "ISO-10303-21;\nDATA;\n#1=A();#2=A();#3=A();#4=IFCBUILDINGSTOREY();#5=B();");
  TypeKinds kinds{index};
  std::vector<std::uint16_t> piece_of = {0, 1, 0, no_piece, no_piece};
  std::vector<std::uint32_t> roots = {0, 1};
  SplitMarks split{index, kinds, scan_relations(index), piece_of, roots};
  // Piece 0's contents are positions 0, 2 and 4: #1, #3 and the shared #5.
  std::vector<std::uint32_t> contents = {0, 2, 4};
  PieceMarks marks{index, split, 0, contents};
};

TEST(IfcSplit, FiltersRelationText) {
  FilterModel model;
  const PieceMarks& marks = model.marks;
  struct Case {
    std::string in, out;
  };
  // References to another piece's instances or to a storey outside the piece are dropped with one
  // adjoining comma; missing ids, shared data and malformed references are left alone.
  const Case cases[] = {
      {"#9=R('g',#5,(#1,#2,#3));", "#9=R('g',#5,(#1,#3));"},  // middle
      {"#9=R((#1,#3,#2));", "#9=R((#1,#3));"},                // last
      {"#9=R((#2,#2),#4);", "#9=R(());"},                     // all, and a direct one
      {"#9=R((#1, #2));", "#9=R((#1, ));"},                   // a blank keeps the comma
      {"#9=R((#2 ,#1));", "#9=R(( ,#1));"},
      {"#9=R('#2',#2);", "#9=R('#2');"},                      // text in quotes stays
      {"#9=R(#99,#5,#,#x,#99999999999);", "#9=R(#99,#5,#,#x,#99999999999);"},
      {"#2=R(#2);", "#2=R();"},                               // the first "#" is the id
      {"#9=R((#2,#2,#2,#1,#2,#2),#5);", "#9=R((#1),#5);"},    // runs on both sides of a kept one
      {"#9=R((#2,#2 ,#2,#3,#2),(#2));", "#9=R(( ,#3),());"},   // a blank ends a run
      {"#9=R(#2,#1,#2,#2);", "#9=R(#1);"},
  };
  for (const Case& c : cases) {
    std::string out, cut;
    filter_relation_text(c.in, marks, out);
    EXPECT_EQ(out, c.out) << c.in;
    // RelationText filters the same text by a second route that must give the same bytes.
    RelationText(c.in, model.index, model.split).filter(marks, cut);
    EXPECT_EQ(cut, c.out) << c.in;
  }
}

// Wide relations are cut at their references and runs of dropped references skipped at
// once; the result must be the byte-by-byte filter's.
TEST(IfcSplit, FilteringSkipsRunsAsTheBytewiseRuleWould) {
  FilterModel model;
  const PieceMarks& marks = model.marks;
  // The comma appears three times so that lists with many separators come up more often.
  const std::string pieces[] = {"#1", "#2", "#3", "#5", "#9", ",", ",",
                                ",",  " ",  "(",  ")",  "'",  "#"};
  std::mt19937 rng(7);
  // Each run builds #9=R( from zero to 13 random fragments and closes it. The first mismatch stops
  // the test and shows the text.
  for (int run = 0; run < 3000; ++run) {
    std::string text = "#9=R(";
    for (int n = static_cast<int>(rng() % 14); n > 0; --n)
      text += pieces[rng() % std::size(pieces)];
    text += ");";
    std::string bytewise, cut;
    filter_relation_text(text, marks, bytewise);
    RelationText(text, model.index, model.split).filter(marks, cut);
    ASSERT_EQ(cut, bytewise) << text;
  }
}

TEST(IfcSplit, FortyPiecesInTwoBatches) {
  Folder f;
  // The building is shared by all forty pieces; each storey gets one slab and its own containment.
  std::string body = "#1=IFCBUILDING('b',$,'B',$,$,$,$,$,$,$,$,$);\n";
  std::string storeys;
  for (int s = 0; s < 40; ++s) {
    std::string st = std::to_string(100 + s), el = std::to_string(200 + s),
                rel = std::to_string(300 + s);
    body += "#" + st + "=IFCBUILDINGSTOREY('g',$,'S" + std::to_string(s) + "',$);\n";
    body += "#" + el + "=IFCSLAB('g',$,'Slab',$);\n";
    body +=
        "#" + rel + "=IFCRELCONTAINEDINSPATIALSTRUCTURE('g',$,$,$,(#" + el + "),#" + st + ");\n";
    storeys += (s ? ",#" : "#") + st;
  }
  // One aggregation lists all forty storeys, and each piece's copy must name only its own storey.
  body += "#2=IFCRELAGGREGATES('g',$,$,$,#1,(" + storeys + "));\n";
  kivo_test::write_file(f.model, head + body);
  auto pieces = split_ifc(f.model, f.out);
  ASSERT_TRUE(pieces.has_value()) << pieces.error();
  ASSERT_EQ(pieces->size(), 40u);
  for (int s = 0; s < 40; ++s) {
    char number[8];
    // Files are numbered from 01 with two digits: storey S0 is written to 01-S0.ifc.
    std::snprintf(number, sizeof number, "%02d", s + 1);
    std::string file = std::string(number) + "-S" + std::to_string(s) + ".ifc";
    EXPECT_EQ((*pieces)[s].file, file);
    // The source has no trailer, yet lines_of requires one, so each piece supplies it.
    auto lines = lines_of(f.read(file));
    std::string st = "#" + std::to_string(100 + s);
    EXPECT_EQ(ids_of(lines), (std::set<std::string>{"#1", st, "#" + std::to_string(200 + s),
                                                    "#" + std::to_string(300 + s), "#2"}));
    EXPECT_EQ(*line_of(lines, "#2"), "#2=IFCRELAGGREGATES('g',$,$,$,#1,(" + st + "));");
  }
}

TEST(IfcSplit, RootOwnedByAnotherPiece) {
  // The space goes with the storey's walk, then becomes a piece of its own that owns nothing.
  Folder f;
  kivo_test::write_file(f.model, head +
                                     "#1=IFCBUILDING('b',$,'B',$);\n"
                                     "#2=IFCBUILDINGSTOREY('s',$,'Storey',$);\n"
                                     "#3=IFCSPACE('r',$,'Room',$);\n"
                                     "#4=IFCRELAGGREGATES('a',$,$,$,#1,(#2));\n"
                                     "#5=IFCRELAGGREGATES('a',$,$,$,#2,(#3));\n"
                                     "#6=IFCFURNITURE('f',$,'Chair',$);\n"
                                     "#7=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#6),#3);\n");
  auto pieces = split_ifc(f.model, f.out);
  ASSERT_TRUE(pieces.has_value()) << pieces.error();
  ASSERT_EQ(pieces->size(), 2u);
  // The storey's walk takes the space and its chair, so this piece counts one element and the
  // room's own piece counts none.
  EXPECT_EQ((*pieces)[0].elements, 1u);
  EXPECT_EQ((*pieces)[1].file, "02-Room.ifc");
  EXPECT_EQ((*pieces)[1].elements, 0u);
  EXPECT_EQ(ids_of(lines_of(f.read("01-Storey.ifc"))),
            (std::set<std::string>{"#1", "#2", "#3", "#4", "#5", "#6", "#7"}));
  // The room's ancestors and the relations that reach them; not the room itself.
  auto room = lines_of(f.read("02-Room.ifc"));
  EXPECT_EQ(ids_of(room), (std::set<std::string>{"#1", "#2", "#4", "#5"}));
  // The aggregation keeps its relating storey, but its list loses the room, since the room's own
  // piece leaves the room out.
  EXPECT_EQ(*line_of(room, "#5"), "#5=IFCRELAGGREGATES('a',$,$,$,#2,());");
}

TEST(IfcSplit, ReplacesAndClearsOutputs) {
  Folder f;
  kivo_test::write_file(f.model, head + three_storeys);
  // Before the run, the output folder holds a stale piece, a stale part file, a user's file, a
  // subfolder and a link to the model.
  kivo_test::write_file(f.out / "01-Level-1.ifc", "old piece");
  kivo_test::write_file(f.out / "03-Roof.ifc.part", "old part");
  kivo_test::write_file(f.out / "notes.txt", "the user's");
  kivo_test::write_file(f.out / "keep" / "inner.ifc", "stays");
  fs::create_symlink(f.model, f.out / "link.ifc");
  // The plain files go, whether they are old pieces, part files or other names; the subfolder and
  // the link stay, and then the three pieces are written.
  auto pieces = clear_and_split_ifc(f.model, f.out);
  ASSERT_TRUE(pieces.has_value()) << pieces.error();
  std::set<std::string> entries;
  for (const auto& e : fs::directory_iterator(f.out)) entries.insert(e.path().filename().string());
  EXPECT_EQ(entries, (std::set<std::string>{"01-Level-1.ifc", "02-Level-2.ifc", "03-Roof.ifc",
                                            "keep", "link.ifc"}));
  EXPECT_TRUE(f.read("01-Level-1.ifc").starts_with(head));
  EXPECT_EQ(kivo_test::read_file(f.out / "keep" / "inner.ifc"), "stays");

  // split_ifc alone replaces a piece of the same name.
  kivo_test::write_file(f.out / "02-Level-2.ifc", "old");
  // Without clearing, a file already at a piece's name is replaced.
  ASSERT_TRUE(split_ifc(f.model, f.out).has_value());
  EXPECT_TRUE(f.read("02-Level-2.ifc").starts_with(head));
}

// Nothing that already bears a piece's name is written into. A link named like a part file
// is refused and its target stays as it was; a file there (perhaps a hard link to another)
// is replaced by a new one; a link at the final name is replaced by the piece.
TEST(IfcSplit, PartFilesAreCreatedFresh) {
  enum class Entry { link, dangling_link, hard_link, final_link };
  const struct {
    const char* what;
    Entry entry;
    const char* error;  // none when the split succeeds
  } cases[] = {
      {"link to a file outside", Entry::link, "Too many levels of symbolic links (os error 40)"},
      {"link to nothing yet", Entry::dangling_link,
       "Too many levels of symbolic links (os error 40)"},
      {"hard link to a file outside", Entry::hard_link, nullptr},
      {"link at the final name", Entry::final_link, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    kivo_test::write_file(f.model, head + three_storeys);
    fs::create_directories(f.out);
    auto outside = f.tmp.root() / "outside.txt";
    auto part = f.out / "01-Level-1.ifc.part";
    kivo_test::write_file(outside, "not the split's");
    // The link and the dangling link sit at the part name, the hard link shares the outside file's
    // data, and the final link sits where the piece itself goes.
    switch (c.entry) {
      case Entry::link: fs::create_symlink(outside, part); break;
      case Entry::dangling_link: fs::create_symlink(f.tmp.root() / "made.txt", part); break;
      case Entry::hard_link: fs::create_hard_link(outside, part); break;
      case Entry::final_link: fs::create_symlink(outside, f.out / "01-Level-1.ifc"); break;
    }
    // The command clears the plain files first; links stay, so the hard link is tried alone.
    auto pieces = c.entry == Entry::hard_link ? split_ifc(f.model, f.out)
                                              : clear_and_split_ifc(f.model, f.out);
    // In every case the outside file keeps its text, so nothing was written through any link.
    EXPECT_EQ(kivo_test::read_file(outside), "not the split's");
    // The dangling link's target is never created.
    EXPECT_FALSE(fs::exists(f.tmp.root() / "made.txt"));
    // Whatever sat at the final name, what is there afterwards is not a link.
    EXPECT_FALSE(fs::is_symlink(f.out / "01-Level-1.ifc"));
    if (c.error) {
      ASSERT_FALSE(pieces.has_value());
      EXPECT_EQ(pieces.error(), c.error);
      // A refused part link is left in place.
      EXPECT_TRUE(fs::is_symlink(part));
    } else {
      ASSERT_TRUE(pieces.has_value()) << pieces.error();
      EXPECT_TRUE(f.read("01-Level-1.ifc").starts_with(head));
      EXPECT_EQ(pieces->at(0).bytes, fs::file_size(f.out / "01-Level-1.ifc"));
      // After success no entry remains at the part name, not even a link.
      EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
    }
  }
}

TEST(IfcSplit, EmptySplitsAndErrors) {
  Folder f;
  kivo_test::write_file(f.model, head + "#1=IFCPROJECT('p',$,'P',$);\n#2=IFCWALL('w',$,'W',$);\n");
  // With no storey the split succeeds with no pieces, and the output folder is still created along
  // with its missing parent.
  auto none = split_ifc(f.model, f.out / "deeper");
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(fs::is_directory(f.out / "deeper"));
  EXPECT_TRUE(fs::is_empty(f.out / "deeper"));
  // The backslash in the folder name comes out escaped in the JSON.
  EXPECT_EQ(ifc_split_result_json("a\\b.ifc.floors", *none),
            R"({"dir":"a\\b.ifc.floors","pieces":[]})");

  struct Case {
    const char* what;
    fs::path source, out;
    std::string error;
  };
  kivo_test::write_file(f.tmp.root() / "plain.txt", "hello\n");
  kivo_test::write_file(f.tmp.root() / "three.ifc", head + three_storeys);
  // System failures come back as the OS message with its number; a source without DATA gets the
  // splitter's own text.
  const Case cases[] = {
      {"missing model", f.tmp.root() / "none.ifc", f.out, "No such file or directory (os error 2)"},
      {"not a model", f.tmp.root() / "plain.txt", f.out, "not an IFC file (no DATA section)"},
      {"output under a file", f.tmp.root() / "three.ifc", f.tmp.root() / "plain.txt" / "x",
       "Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    auto r = split_ifc(c.source, c.out);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  // split_ifc created the missing "deeper" folder, but clear_and_split_ifc fails when the output
  // folder does not exist.
  auto unlisted = clear_and_split_ifc(f.tmp.root() / "three.ifc", f.tmp.root() / "nowhere");
  ASSERT_FALSE(unlisted.has_value());
  EXPECT_EQ(unlisted.error(), "No such file or directory (os error 2)");

  // f.out already exists from the first split and holds only the empty "deeper" folder.
  auto pieces = split_ifc(f.tmp.root() / "three.ifc", f.out);
  ASSERT_TRUE(pieces.has_value());
  std::string json = ifc_split_result_json("m.ifc.floors", *pieces);
  // The fields come in a fixed order: dir, then pieces, each with file, name, elements and bytes.
  EXPECT_TRUE(json.starts_with(
      R"({"dir":"m.ifc.floors","pieces":[{"file":"01-Level-1.ifc","name":"Level 1","elements":1,"bytes":)"))
      << json;
}
