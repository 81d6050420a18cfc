#pragma once
// The spatial relations of a model, the choice of pieces and the assignment of instances.
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ifcsplit/step_index.h"

namespace kivo_desktop::ifcsplit {

inline constexpr std::uint16_t no_piece = 0xFFFF;
inline constexpr std::size_t max_pieces = 65534;

bool is_spatial_type(std::string_view type);

// What the later phases need to know of each type name, by type index.
struct TypeKinds {
  enum : std::uint8_t {
    spatial = 1,       // one of the spatial names
    walk_stops = 2,    // spatial, and a walk does not enter it
    relation = 4,      // begins with IFCREL
    styled_item = 8,
    opening = 16,
    storey = 32,
  };
  explicit TypeKinds(const StepIndex& index);
  bool has(const StepIndex& index, std::uint32_t instance, std::uint8_t kind) const {
    return (flags[static_cast<std::size_t>(index.instances[instance].type)] & kind) != 0;
  }
  std::vector<std::uint8_t> flags;
};

struct Containment {
  std::uint32_t structure;
  std::vector<std::uint32_t> elements;
};

struct StepRelations {
  std::vector<std::uint32_t> relations;  // IFCREL* instances, in file order
  std::vector<std::uint32_t> styled;     // IFCSTYLEDITEM instances
  std::unordered_map<std::uint32_t, std::uint32_t> parent_of;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children_of;
  std::vector<Containment> containments;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> contents_of;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> openings_of;
};

// Worked out by `threads` threads.
StepRelations scan_relations(const StepIndex& index, std::size_t threads = 1);
// Piece roots in piece order: the storeys, then other spatial containers with contents.
std::vector<std::uint32_t> choose_pieces(const StepIndex& index, const TypeKinds& kinds,
                                         const StepRelations& relations);
// The piece number owning each instance, or no_piece; worked out by `threads` threads.
std::vector<std::uint16_t> assign_pieces(const StepIndex& index, const TypeKinds& kinds,
                                         const StepRelations& relations,
                                         const std::vector<std::uint32_t>& roots,
                                         std::size_t threads = 1);

}  // namespace kivo_desktop::ifcsplit
