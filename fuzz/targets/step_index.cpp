// The in-memory phases of the splitter on a fuzzed model: the header and the instance index,
// relations, piece choice and assignment, names, marks and relation filtering. The index
// describes the bytes it was built from, and names become safe file names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/check.h"
#include "common/text.h"
#include "ifcsplit/piece_name.h"
#include "ifcsplit/split_phases.h"
#include "ifcsplit/step_index.h"
#include "sys/encoding.h"
#include "sys/unicode.h"

namespace {

using namespace kivo_desktop::ifcsplit;
using kivo_fuzz::is_utf8;

constexpr std::size_t checked_index_bytes = 256 * 1024;

// Every instance record points at a "#" ... ";" text after the header, in file order, and its
// references are ids in range.
void check_index(std::string_view data, const StepIndex& index) {
  FUZZ_CHECK(data.starts_with(index.header));
  std::uint64_t end_of_last = index.header.size();
  std::uint32_t first = 0;
  for (std::uint32_t i = 0; i < index.instances.size(); ++i) {
    const StepInstance& inst = index.instances[i];
    FUZZ_CHECK(inst.offset >= end_of_last && inst.length >= 2 &&
               inst.offset + inst.length <= data.size());
    FUZZ_CHECK(data[inst.offset] == '#' && data[inst.offset + inst.length - 1] == ';');
    FUZZ_CHECK(inst.type < index.types.size() && inst.first >= first &&
               inst.first <= index.refs.size());
    end_of_last = inst.offset + inst.length;
    first = inst.first;
  }
  for (std::uint32_t ref : index.refs) FUZZ_CHECK((ref & ~list_ref_bit) >= 1);
}

// A file-name part: 1 to 40 characters, each "_", "-" or a letter or digit.
void check_name_part(const std::string& part) {
  FUZZ_CHECK(!part.empty() && is_utf8(part) && part.front() != '-');
  std::size_t chars = 0;
  for (std::size_t i = 0; i < part.size(); ++chars) {
    auto [c, used, ok] = kivo_desktop::sys::next_utf8(std::string_view(part).substr(i));
    i += used;
    FUZZ_CHECK(c == U'_' || c == U'-' || kivo_desktop::sys::is_alphanumeric(c));
  }
  FUZZ_CHECK(chars <= max_name_part_chars);
}

// The index of the text, and the names of the pieces chosen from it.
void check_phases(std::string_view text) {
  auto index = index_step_bytes(text);
  if (!index) return;
  check_index(text, *index);
  auto kinds = TypeKinds(*index);
  auto relations = scan_relations(*index);
  for (std::uint32_t root : choose_pieces(*index, kinds, relations)) {
    const StepInstance& inst = index->instances[root];
    std::string piece_name = piece_name_from_text(text.substr(inst.offset, inst.length));
    FUZZ_CHECK(is_utf8(piece_name));
    check_name_part(clean_name_part(piece_name));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = kivo_fuzz::as_text(data, size);
  // The input's start as the inside of a quoted name, too (names come from at most that many
  // bytes).
  std::string_view start = text.substr(0, max_name_read_bytes);
  std::string decoded = kivo_desktop::sys::utf8_lossy(start);
  std::string name = decode_step_string(decoded);
  FUZZ_CHECK(is_utf8(name));
  check_name_part(clean_name_part(name));

  // The phases index the input again; a large input (a real model's first megabyte) is indexed
  // only there, as indexing is most of the time a run takes.
  if (size <= checked_index_bytes) check_phases(text);
  kivo_test::run_split_phases(text);
  return 0;
}
