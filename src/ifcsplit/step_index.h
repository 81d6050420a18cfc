#pragma once
// The header and the instance index of a STEP physical file, built in one buffered pass.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "ifcsplit/step_masks.h"
#include "ifcsplit/table.h"

namespace kivo_desktop::ifcsplit {

inline constexpr std::size_t max_header_bytes = std::size_t{1} << 20;
inline constexpr std::uint32_t list_ref_bit = 0x80000000u;
inline constexpr std::uint32_t max_ref_id = 0x7FFFFFFFu;
inline constexpr std::size_t max_type_name_bytes = 64;
inline constexpr std::size_t max_types = 65536;

inline constexpr std::string_view no_data_text = "not an IFC file (no DATA section)";
inline constexpr std::string_view header_too_long_text = "not an IFC file (header too long)";
inline constexpr std::string_view not_ifc_text = "not an IFC file";

inline constexpr std::uint64_t max_offset = (std::uint64_t{1} << 48) - 1;

// 16 bytes a record: the reference count is where the next record's references begin.
struct StepInstance {
  std::uint64_t offset : 48;  // of its "#"
  std::uint64_t type : 16;    // index in StepIndex::types
  std::uint32_t length;       // "#" through ";"
  std::uint32_t first;        // first reference in StepIndex::refs
};

// Instance id -> instance index + 1, or 0. Dense while the ids are compact; a sorted
// list otherwise, so a file with a few huge ids costs no huge table.
class IdTable {
 public:
  // Later instances of the same id win; the dense table is filled by `threads` threads.
  void build(std::span<const std::uint32_t> id_of_instance, std::uint32_t max_id,
             std::size_t threads);
  std::uint32_t find(std::uint32_t id) const {
    if (!sparse_) return id < dense_.size() ? dense_[id] : 0;
    return find_sparse(id);
  }
  bool sparse() const { return sparse_; }

 private:
  std::uint32_t find_sparse(std::uint32_t id) const;
  bool sparse_ = false;
  std::vector<std::uint32_t> dense_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted_;
};

struct StepIndex {
  std::string header;  // from the start through the "DATA;" line with its line break
  Table<StepInstance> instances;
  Table<std::uint32_t> refs;  // id, bit 31 set for a reference inside a list
  IdTable ids;
  std::vector<std::string> types;
};

inline std::span<const std::uint32_t> instance_refs(const StepIndex& index, std::uint32_t i) {
  std::uint32_t first = index.instances.at(i).first;
  std::size_t end =
      i + 1 < index.instances.size() ? index.instances[i + 1].first : index.refs.size();
  return std::span<const std::uint32_t>(index.refs.data() + first, end - first);
}
inline const std::string& type_name(const StepIndex& index, std::uint32_t i) {
  return index.types.at(static_cast<std::size_t>(index.instances.at(i).type));
}
// The instance index a reference (or plain id) resolves to.
inline std::optional<std::uint32_t> resolve(const StepIndex& index, std::uint32_t ref) {
  std::uint32_t entry = index.ids.find(ref & ~list_ref_bit);
  if (entry == 0) return std::nullopt;
  return entry - 1;
}

// How the index pass shares its work: the DATA section is cut into ranges of about
// range_bytes, scanned by `threads` threads (0: one per processor) and joined in order.
struct IndexOptions {
  std::size_t threads = 0;
  std::size_t range_bytes = std::size_t{8} << 20;
  MaskLevel masks = best_mask_level();  // the processor code that finds the bytes that matter
};

Result<StepIndex> index_step_file(const std::filesystem::path& path,
                                  const IndexOptions& options = {});
// The same over bytes in memory.
Result<StepIndex> index_step_bytes(std::string_view bytes, const IndexOptions& options = {});

}  // namespace kivo_desktop::ifcsplit
