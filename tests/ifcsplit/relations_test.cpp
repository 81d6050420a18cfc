// Relations, the choice of pieces and the assignment walks, on small models.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ifcsplit/relations.h"
#include "ifcsplit/step_index.h"

using namespace kivo_desktop::ifcsplit;

namespace {

struct Split {
  StepIndex index;
  std::vector<std::uint32_t> roots;
  std::vector<std::uint16_t> piece_of;

  // Instance index of an id.
  std::uint32_t at(std::uint32_t id) const { return *resolve(index, id); }
  std::vector<std::uint32_t> root_ids() const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t r : roots)
      for (std::uint32_t id = 0; id < 100000; ++id)
        if (index.ids.find(id) == r + 1) out.push_back(id);
    return out;
  }
  int piece(std::uint32_t id) const {
    std::uint16_t p = piece_of[at(id)];
    return p == no_piece ? -1 : p;
  }
};

Split split(const std::string& body) {
  auto index = index_step_bytes("ISO-10303-21;\nDATA;\n" + body);
  EXPECT_TRUE(index.has_value());
  Split s{std::move(*index), {}, {}};
  TypeKinds kinds(s.index);
  StepRelations rel = scan_relations(s.index);
  s.roots = choose_pieces(s.index, kinds, rel);
  s.piece_of = assign_pieces(s.index, kinds, rel, s.roots);
  // Slices of the scan and walks side by side give what one thread gives, whichever walk
  // gets somewhere first.
  for (std::size_t threads : {2, 3, 8}) {
    for (int round = 0; round < 5; ++round) {
      StepRelations r = scan_relations(s.index, threads);
      EXPECT_EQ(r.relations, rel.relations) << threads;
      EXPECT_EQ(r.styled, rel.styled) << threads;
      EXPECT_EQ(r.parent_of, rel.parent_of) << threads;
      EXPECT_EQ(r.children_of, rel.children_of) << threads;
      EXPECT_EQ(r.contents_of, rel.contents_of) << threads;
      EXPECT_EQ(r.openings_of, rel.openings_of) << threads;
      EXPECT_EQ(assign_pieces(s.index, kinds, r, s.roots, threads), s.piece_of) << threads;
    }
  }
  return s;
}

// Project, site, building and two storeys aggregated in the usual way.
const std::string frame =
    "#1=IFCOWNERHISTORY();\n"
    "#2=IFCPROJECT('p',#1,'Project');\n"
    "#3=IFCSITE('s',#1,'Site');\n"
    "#4=IFCBUILDING('b',#1,'Building');\n"
    "#10=IFCBUILDINGSTOREY('a',#1,'A');\n"
    "#11=IFCBUILDINGSTOREY('b',#1,'B');\n"
    "#5=IFCRELAGGREGATES('r1',#1,$,$,#2,(#3));\n"
    "#6=IFCRELAGGREGATES('r2',#1,$,$,#3,(#4));\n"
    "#7=IFCRELAGGREGATES('r3',#1,$,$,#4,(#10,#11));\n";

}  // namespace

TEST(IfcRelations, SpatialTypes) {
  EXPECT_TRUE(is_spatial_type("IFCBUILDINGSTOREY"));
  EXPECT_TRUE(is_spatial_type("IFCMARINEFACILITY"));
  EXPECT_TRUE(is_spatial_type("IFCSPACE"));
  EXPECT_FALSE(is_spatial_type("IFCSPACETYPE"));
  EXPECT_FALSE(is_spatial_type("IfcSpace"));
  EXPECT_FALSE(is_spatial_type("IFCSITF"));
  EXPECT_FALSE(is_spatial_type(""));
}

TEST(IfcRelations, StoreysClaimTheirElements) {
  Split s = split(frame +
                  "#20=IFCWALL('w1',#1,'W1');\n"
                  "#21=IFCWALL('w2',#1,'W2');\n"
                  "#22=IFCOPENINGELEMENT('o',#1,'O');\n"
                  "#23=IFCWALL('part',#1,'P');\n"
                  // B lists #20 too, but A comes first in the file.
                  "#30=IFCRELCONTAINEDINSPATIALSTRUCTURE('c2',#1,$,$,(#20,#21),#11);\n"
                  "#31=IFCRELCONTAINEDINSPATIALSTRUCTURE('c1',#1,$,$,(#20),#10);\n"
                  "#32=IFCRELVOIDSELEMENT('v',#1,$,$,#21,#22);\n"
                  "#33=IFCRELAGGREGATES('a',#1,$,$,#21,(#23));\n");
  // Storeys in file order, then no other container.
  EXPECT_EQ(s.root_ids(), (std::vector<std::uint32_t>{10, 11}));
  EXPECT_EQ(s.piece(10), 0);
  EXPECT_EQ(s.piece(11), 1);
  EXPECT_EQ(s.piece(20), 0);  // A's walk ran first
  EXPECT_EQ(s.piece(21), 1);
  EXPECT_EQ(s.piece(22), 1);  // the opening goes with its wall
  EXPECT_EQ(s.piece(23), 1);  // the part with its whole
  for (std::uint32_t unowned : {1, 2, 3, 4, 30, 31, 32, 33})
    EXPECT_EQ(s.piece(unowned), -1) << unowned;
}

TEST(IfcRelations, SpacesZonesAndNestedStoreys) {
  Split s = split(frame +
                  "#40=IFCSPACE('sp',#1,'Room');\n"
                  "#41=IFCRELAGGREGATES('a',#1,$,$,#10,(#40));\n"
                  "#42=IFCFURNITURE('f',#1,'Chair');\n"
                  "#43=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',#1,$,$,(#42),#40);\n"
                  // A zone no storey reaches, with an element of its own.
                  "#50=IFCSPATIALZONE('z',#1,'Zone');\n"
                  "#51=IFCWALL('w',#1,'W');\n"
                  "#52=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',#1,$,$,(#51),#50);\n"
                  // A storey under storey B, and a wall type that is no container.
                  "#60=IFCBUILDINGSTOREY('m',#1,'Mezzanine');\n"
                  "#61=IFCRELAGGREGATES('a',#1,$,$,#11,(#60));\n"
                  "#62=IFCWALL('w',#1,'W');\n"
                  "#63=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',#1,$,$,(#62),#60);\n"
                  "#70=IFCWALLTYPE('t',#1,'T');\n"
                  "#71=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',#1,$,$,(#20),#70);\n"
                  "#20=IFCWALL('w',#1,'W');\n");
  EXPECT_EQ(s.root_ids(), (std::vector<std::uint32_t>{10, 11, 60, 40, 50}));
  EXPECT_EQ(s.piece(40), 0);  // the space goes with storey A...
  EXPECT_EQ(s.piece(42), 0);  // ...with its contents; its own piece owns nothing
  EXPECT_EQ(s.piece(50), 4);
  EXPECT_EQ(s.piece(51), 4);
  EXPECT_EQ(s.piece(60), 2);  // B's walk does not enter the nested storey
  EXPECT_EQ(s.piece(62), 2);
  EXPECT_EQ(s.piece(20), -1);
}

TEST(IfcRelations, VoidsNeedThreeDirectReferences) {
  Split s = split(frame +
                  "#20=IFCWALL('w',#1,'W');\n"
                  "#21=IFCOPENINGELEMENT('o',#1,'O');\n"
                  "#22=IFCOPENINGELEMENT('o',#1,'O');\n"
                  "#30=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',#1,$,$,(#20),#10);\n"
                  "#31=IFCRELVOIDSELEMENT('v',$,$,$,#20,#21);\n"  // owner history unset
                  "#32=IFCRELVOIDSELEMENT('v',#1,$,$,#20,#22);\n");
  EXPECT_EQ(s.piece(20), 0);
  EXPECT_EQ(s.piece(21), -1);
  EXPECT_EQ(s.piece(22), 0);
}

TEST(IfcRelations, LoopsAndEmptyModels) {
  // A root among its own contents and children, and a cycle of aggregation.
  Split loop = split(frame +
                     "#20=IFCWALL('w',#1,'W');\n"
                     "#21=IFCWALL('w',#1,'W');\n"
                     "#30=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',#1,$,$,(#10,#20),#10);\n"
                     "#31=IFCRELAGGREGATES('a',#1,$,$,#20,(#21,#10));\n"
                     "#32=IFCRELAGGREGATES('a',#1,$,$,#21,(#20));\n");
  EXPECT_EQ(loop.root_ids(), (std::vector<std::uint32_t>{10, 11}));
  EXPECT_EQ(loop.piece(20), 0);
  EXPECT_EQ(loop.piece(21), 0);

  Split none = split("#1=IFCPROJECT('p',$,'P');#2=IFCWALL('w',$,'W');");
  EXPECT_TRUE(none.roots.empty());
  EXPECT_EQ(none.piece(2), -1);
}

TEST(IfcRelations, AtMost65534Pieces) {
  std::string body;
  for (int i = 1; i <= 70000; ++i)
    body += "#" + std::to_string(i) + "=IFCBUILDINGSTOREY('s',$,'S');\n";
  body +=
      "#70001=IFCWALL('w',$,'W');\n#70002=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#70001),#"
      "70000);\n";
  Split s = split(body);
  ASSERT_EQ(s.roots.size(), max_pieces);
  EXPECT_EQ(s.roots.back(), s.at(65534));
  EXPECT_EQ(s.piece(65534), 65533);
  EXPECT_EQ(s.piece(70000), -1);
  EXPECT_EQ(s.piece(70001), -1);
}

// Every storey's wall leads on to the next storey's walls, so the first storey's walk
// reaches them all, however the walks are shared among threads (the helper checks).
TEST(IfcRelations, WalksThatMeetGoToTheFirstPiece) {
  std::string body;
  for (int k = 0; k < 40; ++k) {
    std::string s = std::to_string(100 + k), w = std::to_string(200 + k),
                next = std::to_string(201 + k);
    body += "#" + s + "=IFCBUILDINGSTOREY('s',$,'S');\n#" + w + "=IFCWALL('w',$,'W');\n";
    body += "#" + std::to_string(300 + k) + "=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#" + w +
            "),#" + s + ");\n";
    if (k + 1 < 40)
      body += "#" + std::to_string(400 + k) + "=IFCRELAGGREGATES('a',$,$,$,#" + w + ",(#" + next +
              "));\n";
  }
  Split s = split(body);
  ASSERT_EQ(s.roots.size(), 40u);
  for (std::uint32_t k = 0; k < 40; ++k) {
    EXPECT_EQ(s.piece(100 + k), static_cast<int>(k));
    EXPECT_EQ(s.piece(200 + k), 0) << k;
  }
}
