// The whole split of a fuzzed model into a real output folder. The first byte's bit 0 plants
// links where the first pieces' files go, symbolic ones leading out of the folder and hard
// ones sharing a file outside it; bit 1 splits through
// clear_and_split_ifc. Nothing outside the output folder changes, and on success its files are
// exactly the pieces answered, each starting with the source's header and ending with the
// trailer, and each a model the index reads again with that header.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "common/check.h"
#include "common/scratch.h"
#include "common/text.h"
#include "common/tree.h"
#include "ifcsplit/ifcsplit.h"
#include "ifcsplit/step_index.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace kivo_desktop::ifcsplit;
using kivo_test::read_file;
using kivo_test::write_file;

constexpr std::string_view trailer = "ENDSEC;\nEND-ISO-10303-21;\n";

struct Place : kivo_fuzz::Scratch {
  fs::path model = root / "model.ifc";
  fs::path out = root / "model.ifc.floors";
};

void prepare_output(const Place& place, bool plant_links) {
  fs::remove_all(place.out);
  fs::create_directories(place.out / "kept");
  write_file(place.out / "kept" / "file.txt", "kept");
  if (!plant_links) return;
  fs::create_symlink(place.victim, place.out / "01-part.ifc");
  fs::create_symlink(place.victim, place.out / "02-part.ifc.part");
  fs::create_hard_link(place.victim, place.out / "03-part.ifc");
  fs::create_hard_link(place.victim, place.out / "04-part.ifc.part");
}

void check_pieces(std::string_view source, const fs::path& out,
                  const std::vector<IfcPiece>& pieces) {
  auto index = index_step_bytes(source);
  FUZZ_CHECK(index.has_value());
  std::map<std::string, const IfcPiece*> answered;
  for (const IfcPiece& p : pieces) FUZZ_CHECK(answered.emplace(p.file, &p).second);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    std::string name = entry.path().filename();
    if (entry.is_symlink() || fs::hard_link_count(entry.path()) > 1)
      continue;  // planted, not replaced
    if (entry.is_directory()) {
      FUZZ_CHECK(name == "kept");
      continue;
    }
    auto it = answered.find(name);
    FUZZ_CHECK(entry.is_regular_file() && it != answered.end());
    std::string bytes = read_file(entry.path());
    FUZZ_CHECK(bytes.size() == it->second->bytes);
    FUZZ_CHECK(bytes.starts_with(index->header) && bytes.ends_with(trailer));
    auto again = index_step_bytes(bytes);
    FUZZ_CHECK(again && again->header == index->header);
    ++files;
  }
  FUZZ_CHECK(files == pieces.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const Place place;
  std::string_view source = kivo_fuzz::as_text(data + 1, size - 1);
  write_file(place.model, source);
  prepare_output(place, (data[0] & 1) != 0);
  std::string around = kivo_fuzz::tree_state(place.root, place.out);

  auto pieces = (data[0] & 2) ? clear_and_split_ifc(place.model, place.out)
                              : split_ifc(place.model, place.out);
  FUZZ_CHECK(kivo_fuzz::tree_state(place.root, place.out) == around);
  FUZZ_CHECK(read_file(place.out / "kept" / "file.txt") == "kept");
  if (pieces) check_pieces(source, place.out, *pieces);
  return 0;
}
