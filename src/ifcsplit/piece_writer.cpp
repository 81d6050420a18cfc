#include "ifcsplit/piece_writer.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace kivo_desktop::ifcsplit {

void mark_reachable(BatchMarks& marks, std::uint32_t bit, std::vector<std::uint32_t>& work) {
  while (!work.empty()) {
    std::uint32_t x = work.back();
    work.pop_back();
    for (std::uint32_t ref : instance_refs(marks.index, x)) {
      auto t = resolve(marks.index, ref);
      if (!t || (marks.mask[*t] & bit) || !marks.shared_data(*t)) continue;
      marks.mask[*t] |= bit;
      work.push_back(*t);
    }
  }
}

bool drop_reference(const BatchMarks& marks, std::uint32_t bit, std::uint32_t id) {
  std::uint32_t entry = marks.index.ids.find(id);
  if (entry == 0) return false;
  std::uint32_t t = entry - 1;
  if (marks.shared_data(t)) return false;
  return (marks.mask[t] & bit) == 0;
}

void filter_relation_text(std::string_view text, const BatchMarks& marks, std::uint32_t bit,
                          std::string& out) {
  constexpr std::uint64_t saturated = std::numeric_limits<std::uint32_t>::max();
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\'') in_string = !in_string;
    if (c != '#' || i == 0 || in_string) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::uint64_t id = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9')
      id = std::min<std::uint64_t>(id * 10 + static_cast<std::uint64_t>(text[j++] - '0'), saturated);
    if (j == i + 1) {
      out.push_back('#');
      ++i;
    } else if (!drop_reference(marks, bit, static_cast<std::uint32_t>(id))) {
      out.append(text.substr(i, j - i));
      i = j;
    } else if (j < text.size() && text[j] == ',') {
      i = j + 1;
    } else {
      if (!out.empty() && out.back() == ',') out.pop_back();
      i = j;
    }
  }
}

void mark_batch(BatchMarks& marks, const StepRelations& relations,
                const std::vector<std::uint32_t>& roots, std::size_t first_piece,
                std::vector<std::vector<std::uint32_t>>& owned) {
  // Each piece's bit changes only through that piece's own steps, so the steps run for all
  // the batch's bits together: one pass over the relations instead of one per piece.
  const StepIndex& index = marks.index;
  std::size_t count = std::min(pieces_per_batch, roots.size() - first_piece);
  std::fill(marks.mask.begin(), marks.mask.end(), 0);
  // Every owned instance of the batch, in index order, per piece.
  owned.assign(count, {});
  for (std::size_t i = 0; i < marks.piece_of.size(); ++i) {
    std::size_t p = marks.piece_of[i];
    if (p != no_piece && p >= first_piece && p < first_piece + count) {
      owned[p - first_piece].push_back(static_cast<std::uint32_t>(i));
      marks.mask[i] |= std::uint32_t{1} << (p - first_piece);
    }
  }
  // The roots' ancestors, up to the top or a loop.
  std::vector<std::vector<std::uint32_t>> work(count);
  std::unordered_set<std::uint32_t> chain;
  for (std::size_t k = 0; k < count; ++k) {
    std::uint32_t bit = std::uint32_t{1} << k;
    std::uint32_t root = roots[first_piece + k];
    chain.clear();
    chain.insert(root);
    for (auto it = relations.parent_of.find(root); it != relations.parent_of.end();
         it = relations.parent_of.find(it->second)) {
      if (!chain.insert(it->second).second) break;
      marks.mask[it->second] |= bit;
      work[k].push_back(it->second);
    }
  }

  // Relations whose every direct reference that counts is in the piece, and that reach
  // into it at all; a relation sees the bits of the relations included before it.
  const std::uint32_t batch_bits = count == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << count) - 1;
  for (std::uint32_t x : relations.relations) {
    std::uint32_t some_marked = 0, direct_unmarked = 0;
    for (std::uint32_t ref : instance_refs(index, x)) {
      auto t = resolve(index, ref);
      if (!t || marks.shared_data(*t)) continue;
      some_marked |= marks.mask[*t];
      if (!(ref & list_ref_bit)) direct_unmarked |= ~marks.mask[*t];
    }
    std::uint32_t include = some_marked & ~direct_unmarked & batch_bits;
    if (include == 0) continue;
    marks.mask[x] |= include;
    for (std::size_t k = 0; k < count; ++k)
      if (include & (std::uint32_t{1} << k)) work[k].push_back(x);
  }
  for (std::size_t k = 0; k < count; ++k) {
    work[k].insert(work[k].end(), owned[k].begin(), owned[k].end());
    mark_reachable(marks, std::uint32_t{1} << k, work[k]);
  }

  // Styled items of anything in the piece, and what they reach.
  for (std::uint32_t s : relations.styled) {
    std::uint32_t bits = 0;
    for (std::uint32_t ref : instance_refs(index, s))
      if (auto t = resolve(index, ref)) bits |= marks.mask[*t];
    bits &= batch_bits;
    if (bits == 0) continue;
    marks.mask[s] |= bits;
    for (std::size_t k = 0; k < count; ++k)
      if (bits & (std::uint32_t{1} << k)) work[k].push_back(s);
  }
  for (std::size_t k = 0; k < count; ++k) mark_reachable(marks, std::uint32_t{1} << k, work[k]);
}

}  // namespace kivo_desktop::ifcsplit
