// Seeded random damage to small models: every phase must stay within its bounds (run it
// under the asan preset to see overruns).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "split_phases.h"

TEST(IfcMutations, DamagedModelsNeverCrash) {
  const std::string seed =
      "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n"
      "#1=IFCOWNERHISTORY($,$,$,.ADDED.,$,$,$,0);\n#4=IFCPROJECT('p',#1,'P',$);\n"
      "#6=IFCBUILDING('b',#1,'B',$);\n#10=IFCBUILDINGSTOREY('a',#1,'Level \\X2\\00DC\\X0\\',$);\n"
      "#11=IFCSPACE('s',#1,'It''s',$);\n#9=IFCRELAGGREGATES('r',#1,$,$,#6,(#10));\n"
      "#12=IFCRELAGGREGATES('r',#1,$,$,#10,(#11));\n#23=IFCWALL('w',#1,'W',$,$,#21,$,$,$);\n"
      "#26=IFCOPENINGELEMENT('o',#1,'O',$);\n#27=IFCRELVOIDSELEMENT('v',#1,$,$,#23,#26);\n"
      "#30=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',#1,$,$,(#23,#11),#10);\n"
      "#31=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',#1,$,$,(#26),#11);\n"
      "#41=IFCSTYLEDITEM(#23,(#40),$);\n#40=IFCCOLOURRGB($,1.,0.,0.);\n"
      "/* note */ #44=IFCRELDEFINESBYPROPERTIES('d',#1,$,$,(#23,#26,#99),#4294967296);\n"
      "ENDSEC;\nEND-ISO-10303-21;\n";
  // STEP punctuation, digits, blanks, line ends, letters of type names and two non-ASCII bytes, so
  // edits tend to make text that is nearly valid.
  const std::string alphabet = "#=()',;$*/\\ \n\r\t0123456789XIFCREL\xC3\xFF";
  // The fixed seed makes any crash reproduce with the same edits.
  std::mt19937 rng(12345);
  for (int run = 0; run < 5000; ++run) {
    std::string data = seed;
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size so inserts can land at the end; erase and overwrite check
      // that a byte exists there.
      std::size_t at = rng() % (data.size() + 1);
      switch (rng() % 4) {
        case 0:
          if (at < data.size()) data.erase(at, 1 + rng() % 12);
          break;
        case 1: data.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 2:
          if (at < data.size()) data[at] = alphabet[rng() % alphabet.size()];
          break;
        // Copies a slice of up to 39 bytes from anywhere in the text, repeating fragments such as
        // parts of instances.
        case 3: data.insert(at, data.substr(rng() % data.size(), rng() % 40)); break;
      }
    }
    kivo_test::run_split_phases(data);
  }
}
