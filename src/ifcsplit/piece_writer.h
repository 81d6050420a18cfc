#pragma once
// Which instances go into which piece of a batch, and the relation text cut to a piece.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ifcsplit/relations.h"
#include "ifcsplit/step_index.h"

namespace kivo_desktop::ifcsplit {

inline constexpr std::size_t pieces_per_batch = 32;

// The marks of one batch: bit k of mask[i] puts instance i into the batch's k-th piece.
struct BatchMarks {
  const StepIndex& index;
  const TypeKinds& kinds;
  const std::vector<std::uint16_t>& piece_of;
  std::vector<std::uint32_t> mask;

  // Data that no piece owns and that is not spatial: it goes wherever it is needed.
  bool shared_data(std::uint32_t t) const {
    return piece_of[t] == no_piece && !kinds.has(index, t, TypeKinds::spatial);
  }
};

// Marks, for the piece of `bit`, the shared data reachable from the work list; empties it.
void mark_reachable(BatchMarks& marks, std::uint32_t bit, std::vector<std::uint32_t>& work);
// Whether a relation written into the piece of `bit` loses its reference to this id.
bool drop_reference(const BatchMarks& marks, std::uint32_t bit, std::uint32_t id);
// Appends the relation text without the references the piece drops.
void filter_relation_text(std::string_view text, const BatchMarks& marks, std::uint32_t bit,
                          std::string& out);

// Sets the masks of the batch's pieces: roots[k] is the root of piece first_piece + k.
void mark_batch(BatchMarks& marks, const StepRelations& relations,
                const std::vector<std::uint32_t>& roots, std::size_t first_piece,
                std::vector<std::vector<std::uint32_t>>& owned);

}  // namespace kivo_desktop::ifcsplit
