/*
 * Runs the splitter's in-memory phases in the order each needs the last: the index, then type
 * kinds, the relation scan, the choice of roots and the assignment, then names, and for each piece
 * its contents and filtered relations. The returned sum of sizes only gives the work an observable
 * result.
 */
#pragma once
// Runs every in-memory phase of the splitter on arbitrary bytes: the index, relations,
// pieces, assignment, names, each piece's contents and relation filtering. Must never crash.
#include <string>
#include <string_view>

#include "ifcsplit/piece_marks.h"
#include "ifcsplit/piece_name.h"
#include "ifcsplit/relations.h"
#include "ifcsplit/step_index.h"

namespace kivo_test {

inline std::size_t run_split_phases(std::string_view data) {
  using namespace kivo_desktop::ifcsplit;
  auto index = index_step_bytes(data);
  // An input that does not index ends the run there, returning the error text's length.
  if (!index) return index.error().size();
  TypeKinds kinds(*index);
  StepRelations relations = scan_relations(*index);
  auto roots = choose_pieces(*index, kinds, relations);
  auto piece_of = assign_pieces(*index, kinds, relations, roots);
  // Text of an instance is sliced straight out of the input by its recorded offset and length.
  auto text_of = [&](std::uint32_t i) {
    const StepInstance& inst = index->instances[i];
    return data.substr(static_cast<std::size_t>(inst.offset), inst.length);
  };
  std::size_t total = 0;
  for (std::uint32_t r : roots)
    total += piece_file_name(r, piece_name_from_text(text_of(r))).size();
  // With no roots there is no piece to mark, so only the index, relation and name phases run.
  if (roots.empty()) return total;
  SplitMarks split(*index, kinds, relations, piece_of, roots);
  // One bit per instance, rounded up to whole 64-bit words, shared by every piece's contents call
  // in turn.
  std::vector<std::uint64_t> seen((index->instances.size() + 63) / 64, 0);
  std::string out;
  for (std::size_t p = 0; p < roots.size(); ++p) {
    std::vector<std::uint32_t> contents = split.contents(p, seen);
    PieceMarks marks{*index, split, p, contents};
    for (std::uint32_t x : relations.relations) {
      out.clear();
      // Every relation is filtered against every piece's marks, including relations that have
      // nothing to do with the piece.
      filter_relation_text(text_of(x), marks, out);
      total += out.size() + contents.size();
    }
  }
  return total;
}

}  // namespace kivo_test
