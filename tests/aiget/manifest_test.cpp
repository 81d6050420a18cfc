// The pack manifest reader and the list of items built from it.
#include <gtest/gtest.h>

#include "aiget/manifest.h"

namespace kivo_desktop::ai {
namespace {

// The built-in manifest must read cleanly and give three items, the engine archive first and then
// the two model files, each under the name it is saved as.
TEST(PackManifest, BuiltInManifestGivesEngineThenModelFiles) {
  auto pack = read_pack(builtin_manifest());
  ASSERT_TRUE(pack) << pack.error();
  auto list = build_pack_list(*pack);
  ASSERT_EQ(list.items.size(), 3u);
  EXPECT_EQ(list.items[0].name, "engine.zip");
  EXPECT_EQ(list.items[1].name, "model.gguf");
  EXPECT_EQ(list.items[2].name, "mmproj.gguf");
  // The total is the engine's own size plus the two model file sizes written in the built-in
  // manifest, so any change to those sizes must change this sum.
  EXPECT_EQ(list.manifest_total, pack->engine.size + 2'526'080'992ull + 851'251'744ull);
  EXPECT_TRUE(list.items[0].urls[0].ends_with("/llama-b12823-bin-ubuntu-vulkan-x64.tar.gz"));
  EXPECT_EQ(list.items[1].sha256,
            "ee91c3e7a4ab95d8c95672f9fcb58bf236b257e9f217966bcf53a5a6df4ab49a");
  // The second address of each model file is the mirror, then the pack value, then the saved name.
  EXPECT_EQ(list.items[1].urls[1], pack->mirror + "/1/model.gguf");
  EXPECT_EQ(list.items[2].urls[1], pack->mirror + "/1/mmproj.gguf");
  EXPECT_TRUE(list.items[2].urls[0].ends_with("/mmproj-model-f16-4B.gguf"));
}

// Each item lists its own address first and its mirror address second. The engine's mirror name
// keeps the first 12 characters of its digest in their own case, so "ABCDEF0123456789abcd" gives
// "engine-ABCDEF012345.zip".
TEST(PackManifest, ItemsTakeOwnAddressThenMirror) {
  auto pack = read_pack(R"({"pack":"7","mirror":"http://m",
    "engine":{"url":"http://e/x.tar.gz","sha256":"ABCDEF0123456789abcd","size":5},
    "files":[{"as":"model.gguf","url":"http://f/m","sha256":"11","size":2}]})");
  ASSERT_TRUE(pack) << pack.error();
  auto list = build_pack_list(*pack);
  // 7 is the engine's size 5 plus the one file's size 2.
  EXPECT_EQ(list.manifest_total, 7u);
  EXPECT_EQ(list.items[0].urls,
            (std::vector<std::string>{"http://e/x.tar.gz", "http://m/engine-ABCDEF012345.zip"}));
  EXPECT_EQ(list.items[1].urls, (std::vector<std::string>{"http://f/m", "http://m/7/model.gguf"}));
  // A digest shorter than 12 characters names the mirror file whole.
  pack->engine.sha256 = "abc";
  EXPECT_EQ(build_pack_list(*pack).items[0].urls[1], "http://m/engine-abc.zip");
}

// One file entry to read, and the expected outcome: the file's size on success, or a piece of the
// error text on failure.
struct ManifestCase {
  const char* what;
  const char* files;  // the value of "files"
  bool ok;
  const char* error_part;  // a part of the reader's error text
  std::uint64_t size = 0;
};

void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.what; }

class ManifestCases : public testing::TestWithParam<ManifestCase> {};

// The rest of the pack record is lenient on purpose: a leading space, an unknown "note" object, a
// null "mirrorNote", an engine with an extra "name" and no size, and a trailing space with CRLF.
// Every case must get past all of these, so only the "files" value decides the result.
TEST_P(ManifestCases, Read) {
  const auto& c = GetParam();
  std::string text =
      std::string(R"( {"pack":"1","note":{"a":1},"mirror":"http://m","mirrorNote":null,)") +
      R"("engine":{"name":"x","url":"http://e","sha256":"00"},"files":)" + c.files + "} \r\n";
  auto pack = read_pack(text);
  EXPECT_EQ(pack.has_value(), c.ok) << c.what;
  if (pack) {
    ASSERT_EQ(pack->files.size(), 1u);
    EXPECT_EQ(pack->files[0].size, c.size) << c.what;
  } else {
    EXPECT_NE(pack.error().find(c.error_part), std::string::npos) << c.what << ": " << pack.error();
  }
}

// A file may be an object or an array of three or four values, with the size 0 when it is left
// out. Unknown keys are skipped even when repeated, but a known key given twice fails. Keys match
// exactly, so "Size" is skipped and "URL" leaves `url` missing.
INSTANTIATE_TEST_SUITE_P(
    PackFile, ManifestCases,
    testing::Values(
        ManifestCase{"object", R"([{"as":"m","url":"u","sha256":"s","size":9}])", true, "", 9},
        ManifestCase{"array of three: size 0", R"([["m","u","s"]])", true, "", 0},
        ManifestCase{"array of four", R"([["m","u","s",12]])", true, "", 12},
        ManifestCase{"unknown keys skipped, also twice",
                     R"([{"url":"u","x":1,"x":2,"sha256":"s","Size":"a"}])", true, "", 0},
        ManifestCase{"url twice", R"([{"url":"u","url":"v","sha256":"s"}])", false,
                     "duplicate field `url`"},
        ManifestCase{"no sha256", R"([{"as":"m","url":"u"}])", false, "missing field `sha256`"},
        ManifestCase{"keys are exact", R"([{"URL":"u","sha256":"s"}])", false,
                     "missing field `url`"},
        ManifestCase{"array of two", R"([["m","u"]])", false, "struct PackFile"},
        ManifestCase{"array of five", R"([["m","u","s",1,2]])", false, "struct PackFile"},
        ManifestCase{"not a record", R"([7])", false, "struct PackFile"},
        ManifestCase{"negative size", R"([{"url":"u","sha256":"s","size":-1}])", false, "u64"},
        ManifestCase{"fractional size", R"([{"url":"u","sha256":"s","size":1.5}])", false, "u64"},
        ManifestCase{"size as text", R"([{"url":"u","sha256":"s","size":"9"}])", false, "u64"},
        ManifestCase{"url not text", R"([{"url":null,"sha256":"s"}])", false, "string"},
        ManifestCase{"files not a list", R"({"url":"u"})", false, "sequence"}));

// The pack record may itself be an array of four values, with "files" last. It fails when a part
// is missing, when "pack" appears twice or is a number, when text follows it, when the input is
// empty, and when the input is a lone string.
TEST(PackManifest, PackRecordRules) {
  const char* files = R"([["m","u","s"]])";
  struct {
    std::string text;
    bool ok;
  } cases[] = {
      {std::string(R"(["1","http://m",["","u","s"],)") + files + "]", true},
      {R"(["1","http://m",["","u","s"]])", false},
      {std::string(R"({"pack":"1","pack":"2","mirror":"m","engine":["","u","s"],"files":)") +
           files + "}",
       false},
      {std::string(R"({"mirror":"m","engine":["","u","s"],"files":)") + files + "}", false},
      {std::string(R"({"pack":"1","mirror":"m","engine":["","u","s"],"files":)") + files + "} x",
       false},
      {std::string(R"({"pack":1,"mirror":"m","engine":["","u","s"],"files":)") + files + "}",
       false},
      {"", false},
      {"\"text\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_pack(c.text).has_value(), c.ok) << c.text;
}

}  // namespace
}  // namespace kivo_desktop::ai
