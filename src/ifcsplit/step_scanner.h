#pragma once
// The index pass's state machine over one range of the DATA section. A range scanned on
// its own starts outside any instance; where the byte before it leaves the machine in
// another state, the range is scanned again from that state.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ifcsplit/step_index.h"
#include "ifcsplit/step_masks.h"

namespace kivo_desktop::ifcsplit {

struct ScanState {
  enum class Machine : std::uint8_t { plain, slash, comment, comment_star, id, type, attribute };
  Machine machine = Machine::plain;
  bool digit_seen = false;
  bool in_string = false;
  bool in_reference = false;
  std::uint8_t type_length = 0;
  std::array<char, max_type_name_bytes> type{};
  // The open instance.
  std::uint64_t start = 0;
  std::int64_t first = 0;  // its first reference, counted in the references of its range
  std::uint64_t id = 0;
  std::int64_t depth = 0;
  std::uint64_t ref_value = 0;
  std::int64_t ref_depth = 0;

  bool plain() const { return machine == Machine::plain; }
  bool inside_instance() const { return machine >= Machine::id; }
};

// What one range yields: instances with range-local reference positions and type numbers.
struct RangeIndex {
  std::vector<StepInstance> instances;
  std::vector<std::uint32_t> refs;
  std::vector<std::uint32_t> ids;         // per instance
  std::vector<std::string> type_names;    // raw bytes, in order of first appearance
  std::uint32_t max_id = 0;
  std::string error;

  void clear();
};

// Most bytes are passed over 64 at a time: between instances it looks for the next "#",
// inside one for the next "#", "(", ")" or ";" outside strings, and an instance that starts
// plainly ("#12=IFCWALL(") is read straight on. Anything else (comments, blanks or lower
// case in an instance's start, quotes between instances) goes through the byte machine.
class StepScanner {
 public:
  explicit StepScanner(RangeIndex& out, MaskLevel level = best_mask_level())
      : out_(out), level_(level) {
    slots_.assign(64, -1);
  }
  // Starts over with another state and an empty RangeIndex.
  void restart(const ScanState& state);
  // Scans bytes that begin at the file offset `at`; false after a failure (in out.error).
  bool feed(const char* bytes, std::size_t n, std::uint64_t at);
  const ScanState& state() const { return s_; }

 private:
  struct Place {
    const char* bytes;  // of the feed
    std::uint64_t at;   // its file offset
    std::uint64_t of(const char* p) const { return at + static_cast<std::uint64_t>(p - bytes); }
  };
  // The block at base from p on (or further, where a reference or an instance's start runs
  // on); masks[1] are the next block's when `next`. Compiled twice: with the processor's
  // bit count instruction where the masks are AVX2's, and without.
  bool walk_block(const char* base, const BlockMasks* masks, bool next, const char*& p,
                  const char* end, Place place);
  bool scan_block(const char* base, const BlockMasks* masks, bool next, const char*& p,
                  const char* end, Place place);
  bool scan_block_popcnt(const char* base, const BlockMasks* masks, bool next, const char*& p,
                         const char* end, Place place);
  // A plain start "#12=IFCWALL(" byte by byte; false for any other.
  bool read_start(const char* hash, const char* end, const char*& p, Place place);
  void open_instance(const char* hash, std::uint64_t id, const char* name, std::size_t n,
                     Place place);
  // The byte machine over [p, end).
  bool scan_bytes(const char* p, const char* end, Place place);
  void start_instance(std::uint64_t at);
  bool end_instance(std::uint64_t semicolon_at);
  std::uint16_t intern(const char* name, std::size_t n);
  // The open instance's type goes into the state, as the byte machine keeps it.
  void keep_type_in_state();

  RangeIndex& out_;
  MaskLevel level_;
  ScanState s_;
  std::vector<std::int32_t> slots_;  // open-addressing table of type_names indexes
  // The open instance's type number when its start was read straight on, else -1 (then
  // its name is in the state); whether its name was new.
  std::int32_t type_ = -1;
  bool type_is_new_ = false;
};

// Finds where a range may start: the first "#" whose nearest byte before it other than
// blanks is a ";", both at or after the search's start. The same bytes always give the
// same place, whoever searches.
class RangeStartSearch {
 public:
  // The place in [p, end), or end; the search goes on with the next bytes.
  const char* find(const char* p, const char* end);

 private:
  bool after_semicolon_ = false;
};

}  // namespace kivo_desktop::ifcsplit
