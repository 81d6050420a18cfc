#pragma once
// The index pass's state machine over one range of the DATA section. A range scanned on
// its own starts outside any instance; where the byte before it leaves the machine in
// another state, the range is scanned again from that state.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ifcsplit/step_index.h"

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

class StepScanner {
 public:
  explicit StepScanner(RangeIndex& out) : out_(out) { slots_.assign(64, -1); }
  // Starts over with another state and an empty RangeIndex.
  void restart(const ScanState& state);
  // Scans bytes that begin at the file offset `at`; false after a failure (in out.error).
  bool feed(const char* bytes, std::size_t n, std::uint64_t at);
  const ScanState& state() const { return s_; }

 private:
  void start_instance(std::uint64_t at);
  bool end_instance(std::uint64_t semicolon_at);
  std::uint16_t intern_type();

  RangeIndex& out_;
  ScanState s_;
  std::vector<std::int32_t> slots_;  // open-addressing table of type_names indexes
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
