#pragma once
// Which instances go into each piece: its own instances, the ancestors of its root, the
// relations that concern it, the styled items of what it holds, and the data that no piece
// owns and that these reach. Pieces are independent of each other, so each is worked out
// on its own, on as many threads as there are.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ifcsplit/relations.h"
#include "ifcsplit/step_index.h"

namespace kivo_desktop::ifcsplit {

// Marks that hold for the whole split. The relations are needed only while it is built.
class SplitMarks {
 public:
  // Built by `threads` threads where the work allows.
  SplitMarks(const StepIndex& index, const TypeKinds& kinds, const StepRelations& relations,
             const std::vector<std::uint16_t>& piece_of, const std::vector<std::uint32_t>& roots,
             std::size_t threads = 1);

  // Data that no piece owns and that is not spatial: it goes wherever it is reached from.
  bool shared_data(std::uint32_t t) const { return (shared_[t >> 6] >> (t & 63)) & 1; }
  std::size_t pieces() const { return roots_.size(); }
  std::uint16_t owner(std::uint32_t t) const { return piece_of_[t]; }
  std::uint32_t elements(std::size_t piece) const { return elements_[piece]; }

  // The instances of the piece in index order; `seen` is a bit per instance, all clear, and
  // left so. Safe to call for different pieces at once.
  std::vector<std::uint32_t> contents(std::size_t piece, std::vector<std::uint64_t>& seen) const;

 private:
  void find_owned();
  void find_ancestors(const StepRelations& relations);
  void include_relations(const StepRelations& relations);
  void find_styled_targets(const StepRelations& relations);
  std::span<const std::uint32_t> owned(std::size_t piece) const;

  const StepIndex& index_;
  const TypeKinds& kinds_;
  const std::vector<std::uint16_t>& piece_of_;
  const std::vector<std::uint32_t>& roots_;
  std::size_t threads_;
  std::vector<std::uint64_t> shared_;
  std::vector<std::uint32_t> owned_first_, owned_;    // owned instances by piece
  std::vector<std::uint32_t> elements_;
  std::vector<std::vector<std::uint32_t>> ancestors_;  // by piece
  std::vector<std::uint32_t> relation_first_, relations_of_;  // included relations by piece
  // The shared data that instances with many references name (a building's list of its
  // storeys): worked out once, not again for each piece they go into.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> wide_;
  std::vector<std::uint64_t> styled_target_;  // a bit per instance that a styled item names
  std::vector<std::pair<std::uint32_t, std::uint32_t>> styled_by_;  // (target, styled item), sorted
};

// One piece's marks, as the relation text filter sees them.
struct PieceMarks {
  const StepIndex& index;
  const SplitMarks& split;
  std::size_t piece;
  std::span<const std::uint32_t> contents;  // in index order
  bool carries(std::uint32_t t) const;
};

// Whether a relation written into the piece loses its reference to this id.
bool drop_reference(const PieceMarks& piece, std::uint32_t id);

// Appends the relation text without the references the piece drops: each dropped reference
// takes the comma right after it, or else the comma right before it in the text so far.
void filter_relation_text(std::string_view text, const PieceMarks& piece, std::string& out);

// The same for a relation with many references, which may go into many pieces: its text is
// cut at its references once, then filtered for each piece. A piece that holds few of many
// references (one storey of a building's thousands) costs what it keeps, not the whole
// list: runs of dropped references "#a,#b,#c" go at once.
class RelationText {
 public:
  RelationText(std::string_view text, const StepIndex& index, const SplitMarks& split);
  // Appends the text without the references the piece drops.
  void filter(const PieceMarks& piece, std::string& out) const;

 private:
  static constexpr std::uint32_t always = 0xFFFFFFFFu;  // kept in every piece
  struct Ref {
    std::uint32_t begin, end;  // "#" and the digits
    std::uint32_t target;  // the instance whose carrying keeps it, or always
    std::uint32_t run_end;  // the last of the references that follow on with one comma each
  };
  std::string_view text_;
  std::vector<Ref> refs_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> by_target_;  // (target, reference), sorted
  std::vector<std::uint32_t> always_;  // references kept in every piece
  mutable std::vector<std::uint32_t> kept_;
};

// Relations with more references than this are filtered by RelationText.
inline constexpr std::size_t wide_refs = 64;

}  // namespace kivo_desktop::ifcsplit
