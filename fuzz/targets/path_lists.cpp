// The recent and made list reader on a fuzzed list file. A list that reads holds no NUL, is
// written back and reads the same again, and keeps its limit when a path moves to the front.
// The names taken from its paths are single names, and doubled separators name the same path.
#include <cstddef>
#include <cstdint>

#include "common/check.h"
#include "common/text.h"
#include "pdffile/lists.h"
#include "pdffile/paths.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace kivo_desktop::pdffile;

struct Place {
  kivo_test::TempHome home;
  fs::path read = home.root() / "recent-pdf.json";
  fs::path written = home.root() / "made-pdf.json";
};

void check_names(const fs::path& p) {
  if (auto name = path_file_name(p))
    FUZZ_CHECK(!name->empty() && name->find('/') == std::string::npos);
  if (auto parent = path_parent(p)) FUZZ_CHECK(p.native().starts_with(parent->native()));
  std::string doubled;
  for (char c : p.native()) doubled += c == '/' ? std::string("//") : std::string(1, c);
  FUZZ_CHECK(same_path(p, doubled) && pdf_key(p).size() == 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Place place;
  kivo_test::write_file(place.read, kivo_fuzz::as_text(data, size));
  PathList list = read_path_list(place.read);
  for (const auto& p : list) {
    FUZZ_CHECK(p.native().find('\0') == std::string::npos && kivo_fuzz::is_utf8(p.native()));
    check_names(p);
  }

  fs::remove(place.written);
  save_path_list(place.written, list);
  FUZZ_CHECK(read_path_list(place.written) == list);

  (void)recent_entries(list);
  if (!list.empty()) {
    PathList moved = list;
    put_in_front(moved, {list.back()}, recent_limit);
    FUZZ_CHECK(moved.size() <= recent_limit && moved.front() == list.back());
  }
  return 0;
}
