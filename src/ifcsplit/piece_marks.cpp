#include "ifcsplit/piece_marks.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "sys/thread.h"

namespace kivo_desktop::ifcsplit {

namespace {

using Bits = std::vector<std::uint64_t>;

constexpr std::uint32_t no_instance = std::numeric_limits<std::uint32_t>::max();

inline bool test(const Bits& bits, std::uint32_t i) { return (bits[i >> 6] >> (i & 63)) & 1; }
inline void set(Bits& bits, std::uint32_t i) { bits[i >> 6] |= std::uint64_t{1} << (i & 63); }

void sort_unique(std::vector<std::uint32_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The references of a relation's text in order: a "#" with digits, outside quotes and not
// the instance's own at the start.
class ReferenceScan {
 public:
  explicit ReferenceScan(std::string_view text) : text_(text) {}
  struct Reference {
    std::size_t begin, end;
    std::uint32_t id;  // saturated at 2^32 - 1
  };
  std::optional<Reference> next() {
    constexpr std::uint64_t saturated = std::numeric_limits<std::uint32_t>::max();
    while (at_ < text_.size()) {
      std::size_t i = at_++;
      if (text_[i] == '\'') in_string_ = !in_string_;
      if (text_[i] != '#' || i == 0 || in_string_) continue;
      std::uint64_t id = 0;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
        id = std::min<std::uint64_t>(id * 10 + static_cast<std::uint64_t>(text_[at_++] - '0'),
                                     saturated);
      if (at_ > i + 1) return Reference{i, at_, static_cast<std::uint32_t>(id)};
    }
    return std::nullopt;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  bool in_string_ = false;
};

// Groups (piece, item) pairs by piece, keeping their order within a piece.
void group_by_piece(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs,
                    std::size_t pieces, std::vector<std::uint32_t>& first,
                    std::vector<std::uint32_t>& items) {
  first.assign(pieces + 1, 0);
  for (const auto& [p, x] : pairs) ++first[p + 1];
  for (std::size_t p = 0; p < pieces; ++p) first[p + 1] += first[p];
  items.resize(pairs.size());
  std::vector<std::uint32_t> at(first.begin(), first.end() - 1);
  for (const auto& [p, x] : pairs) items[at[p]++] = x;
}

}  // namespace

SplitMarks::SplitMarks(const StepIndex& index, const TypeKinds& kinds,
                       const StepRelations& relations, const std::vector<std::uint16_t>& piece_of,
                       const std::vector<std::uint32_t>& roots, std::size_t threads)
    : index_(index),
      kinds_(kinds),
      piece_of_(piece_of),
      roots_(roots),
      threads_(std::max<std::size_t>(threads, 1)) {
  auto count = static_cast<std::uint32_t>(index.instances.size());
  shared_.assign((count + 63) / 64, 0);
  // Slices of whole words, so that no two threads write the same word.
  std::size_t parts = std::min(threads_, shared_.size() / 64 + 1);
  std::vector<std::vector<std::uint32_t>> wide(parts);
  sys::run_in_parallel(parts, [&](std::size_t k) {
    auto begin = static_cast<std::uint32_t>(shared_.size() * k / parts * 64);
    std::uint32_t end =
        std::min(count, static_cast<std::uint32_t>(shared_.size() * (k + 1) / parts * 64));
    for (std::uint32_t i = begin; i < end; ++i) {
      if (piece_of[i] == no_piece && !kinds.has(index, i, TypeKinds::spatial)) set(shared_, i);
      if (instance_refs(index, i).size() > wide_refs) wide[k].push_back(i);
    }
  });
  for (const auto& part : wide)
    for (std::uint32_t i : part) {
      std::vector<std::uint32_t>& shared = wide_[i];
      for (std::uint32_t ref : instance_refs(index, i))
        if (auto t = resolve(index, ref); t && shared_data(*t)) shared.push_back(*t);
      sort_unique(shared);
    }
  find_owned();
  find_ancestors(relations);
  include_relations(relations);
  find_styled_targets(relations);
}

void SplitMarks::find_owned() {
  // Counted by slices of the instances side by side, then each slice fills its places in
  // every piece's run, so that each run stays in index order.
  auto count = static_cast<std::uint32_t>(index_.instances.size());
  std::size_t parts =
      std::clamp<std::size_t>(std::min<std::size_t>(threads_, count), 1, count / 256 + 1);
  auto slice = [&](std::size_t k) {
    return std::pair(static_cast<std::uint32_t>(std::uint64_t{count} * k / parts),
                     static_cast<std::uint32_t>(std::uint64_t{count} * (k + 1) / parts));
  };
  std::vector<std::vector<std::uint32_t>> at(parts, std::vector<std::uint32_t>(pieces(), 0));
  std::vector<std::vector<std::uint32_t>> elements(parts, std::vector<std::uint32_t>(pieces(), 0));
  sys::run_in_parallel(parts, [&](std::size_t k) {
    auto [begin, end] = slice(k);
    for (std::uint32_t i = begin; i < end; ++i) {
      std::uint16_t p = piece_of_[i];
      if (p == no_piece) continue;
      ++at[k][p];
      if (i != roots_[p] && !kinds_.has(index_, i, TypeKinds::spatial) &&
          !kinds_.has(index_, i, TypeKinds::opening))
        ++elements[k][p];
    }
  });
  owned_first_.assign(pieces() + 1, 0);
  elements_.assign(pieces(), 0);
  std::uint32_t total = 0;
  for (std::size_t p = 0; p < pieces(); ++p) {
    owned_first_[p] = total;
    for (std::size_t k = 0; k < parts; ++k) {
      elements_[p] += elements[k][p];
      std::uint32_t n = at[k][p];
      at[k][p] = total;
      total += n;
    }
  }
  owned_first_[pieces()] = total;
  owned_.resize(total);
  sys::run_in_parallel(parts, [&](std::size_t k) {
    auto [begin, end] = slice(k);
    for (std::uint32_t i = begin; i < end; ++i)
      if (std::uint16_t p = piece_of_[i]; p != no_piece) owned_[at[k][p]++] = i;
  });
}

std::span<const std::uint32_t> SplitMarks::owned(std::size_t piece) const {
  return std::span<const std::uint32_t>(owned_).subspan(
      owned_first_[piece], owned_first_[piece + 1] - owned_first_[piece]);
}

void SplitMarks::find_ancestors(const StepRelations& relations) {
  // Up to the top or a loop.
  ancestors_.assign(pieces(), {});
  std::unordered_set<std::uint32_t> chain;
  for (std::size_t p = 0; p < pieces(); ++p) {
    chain.clear();
    chain.insert(roots_[p]);
    for (auto it = relations.parent_of.find(roots_[p]); it != relations.parent_of.end();
         it = relations.parent_of.find(it->second)) {
      if (!chain.insert(it->second).second) break;
      ancestors_[p].push_back(it->second);
    }
  }
}

// A relation goes into a piece when some reference that counts (to an instance that a piece
// owns, or to a spatial one) is in the piece, and no direct one that counts is outside it.
// What is in a piece at that point: what it owns, its root's ancestors and the relations
// put into it before this one. So a relation goes into the pieces that all its direct
// references that count are in, or, with none, into those that any reference is in.
void SplitMarks::include_relations(const StepRelations& relations) {
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>
      extra;  // ancestors, relations: their pieces
  Bits has_extra(shared_.size(), 0);
  for (std::size_t p = 0; p < pieces(); ++p)
    for (std::uint32_t a : ancestors_[p]) {
      extra[a].push_back(static_cast<std::uint32_t>(p));
      set(has_extra, a);
    }
  for (auto& [a, ps] : extra) sort_unique(ps);

  // Relations put into pieces change what later relations see only when they count
  // themselves (a piece owns them); without such relations, slices go side by side.
  const auto& all = relations.relations;
  bool any_counts =
      std::any_of(all.begin(), all.end(), [&](std::uint32_t x) { return !shared_data(x); });
  std::size_t parts = any_counts ? 1 : std::min(threads_, all.size() / 256 + 1);
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> found(parts);
  sys::run_in_parallel(parts, [&](std::size_t k) {
    std::vector<std::uint32_t> in, direct, pieces_of_t, both;
    for (std::size_t n = all.size() * k / parts; n < all.size() * (k + 1) / parts; ++n) {
      std::uint32_t x = all[n];
      bool any_direct = false;
      in.clear();
      for (std::uint32_t ref : instance_refs(index_, x)) {
        auto t = resolve(index_, ref);
        if (!t || shared_data(*t)) continue;
        pieces_of_t.clear();
        if (piece_of_[*t] != no_piece) pieces_of_t.push_back(piece_of_[*t]);
        if (test(has_extra, *t)) {
          const auto& e = extra.find(*t)->second;
          pieces_of_t.insert(pieces_of_t.end(), e.begin(), e.end());
          sort_unique(pieces_of_t);
        }
        if (!(ref & list_ref_bit)) {
          if (!any_direct) {
            direct = pieces_of_t;
          } else {
            both.clear();
            std::set_intersection(direct.begin(), direct.end(), pieces_of_t.begin(),
                                  pieces_of_t.end(), std::back_inserter(both));
            direct.swap(both);
          }
          any_direct = true;
        }
        if (!any_direct) in.insert(in.end(), pieces_of_t.begin(), pieces_of_t.end());
      }
      std::vector<std::uint32_t>& chosen = any_direct ? direct : in;
      if (!any_direct) sort_unique(chosen);
      if (chosen.empty()) continue;
      for (std::uint32_t p : chosen) found[k].emplace_back(p, x);
      // A relation that counts itself is seen by the relations after it (one slice only).
      if (!shared_data(x)) {
        auto& e = extra[x];
        e.insert(e.end(), chosen.begin(), chosen.end());
        sort_unique(e);
        set(has_extra, x);
      }
    }
  });
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (auto& part : found) pairs.insert(pairs.end(), part.begin(), part.end());
  group_by_piece(pairs, pieces(), relation_first_, relations_of_);
}

void SplitMarks::find_styled_targets(const StepRelations& relations) {
  // Slices of the styled items resolved and sorted side by side, then merged in pairs.
  const auto& all = relations.styled;
  std::size_t parts =
      std::clamp<std::size_t>(std::min(threads_, all.size()), 1, all.size() / 64 + 1);
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> found(parts);
  sys::run_in_parallel(parts, [&](std::size_t k) {
    for (std::size_t n = all.size() * k / parts; n < all.size() * (k + 1) / parts; ++n)
      for (std::uint32_t ref : instance_refs(index_, all[n]))
        if (auto t = resolve(index_, ref)) found[k].emplace_back(*t, all[n]);
    std::sort(found[k].begin(), found[k].end());
  });
  for (std::size_t step = 1; step < parts; step *= 2) {
    std::size_t merges = (parts + 2 * step - 1) / (2 * step);
    sys::run_in_parallel(merges, [&](std::size_t m) {
      std::size_t a = 2 * step * m, b = a + step;
      if (b >= parts) return;
      auto& out = found[a];
      std::size_t middle = out.size();
      out.insert(out.end(), found[b].begin(), found[b].end());
      std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(middle), out.end());
      found[b] = {};
    });
  }
  styled_by_ = std::move(found[0]);
  styled_target_.assign(shared_.size(), 0);
  for (const auto& [t, s] : styled_by_) set(styled_target_, t);
}

std::vector<std::uint32_t> SplitMarks::contents(std::size_t piece, Bits& seen) const {
  std::vector<std::uint32_t> held, work;
  auto mark = [&](std::uint32_t t) {
    if (test(seen, t)) return;
    set(seen, t);
    held.push_back(t);
    work.push_back(t);
  };
  // The shared data reachable from the work list.
  auto reach = [&] {
    while (!work.empty()) {
      std::uint32_t x = work.back();
      work.pop_back();
      auto refs = instance_refs(index_, x);
      if (refs.size() > wide_refs) {
        for (std::uint32_t t : wide_.find(x)->second) mark(t);
        continue;
      }
      for (std::uint32_t ref : refs) {
        auto t = resolve(index_, ref);
        if (t && shared_data(*t)) mark(*t);
      }
    }
  };
  for (std::uint32_t i : owned(piece)) mark(i);
  for (std::uint32_t a : ancestors_[piece]) mark(a);
  for (std::uint32_t k = relation_first_[piece]; k < relation_first_[piece + 1]; ++k)
    mark(relations_of_[k]);
  reach();

  // Styled items, in index order, of anything in the piece by now, including the styled
  // items put in before them; then what they reach.
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> styled;
  auto styled_items_of = [&](std::uint32_t t, std::uint32_t after) {
    auto it = std::lower_bound(styled_by_.begin(), styled_by_.end(),
                               std::pair<std::uint32_t, std::uint32_t>(t, 0));
    for (; it != styled_by_.end() && it->first == t; ++it)
      if (it->second > after || after == no_instance) styled.push(it->second);
  };
  for (std::uint32_t t : held)
    if (test(styled_target_, t)) styled_items_of(t, no_instance);
  while (!styled.empty()) {
    std::uint32_t s = styled.top();
    styled.pop();
    if (test(seen, s)) continue;
    mark(s);
    if (test(styled_target_, s)) styled_items_of(s, s);
  }
  reach();

  // In index order, and `seen` cleared again.
  if (held.size() > seen.size() / 4) {
    held.clear();
    for (std::size_t w = 0; w < seen.size(); ++w) {
      for (std::uint64_t bits = seen[w]; bits != 0; bits &= bits - 1)
        held.push_back(
            static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))));
      seen[w] = 0;
    }
  } else {
    std::sort(held.begin(), held.end());
    for (std::uint32_t t : held) seen[t >> 6] = 0;
  }
  return held;
}

bool PieceMarks::carries(std::uint32_t t) const {
  // What the piece owns is in it; anything else is looked up.
  return split.owner(t) == piece || std::binary_search(contents.begin(), contents.end(), t);
}

bool drop_reference(const PieceMarks& piece, std::uint32_t id) {
  std::uint32_t entry = piece.index.ids.find(id);
  if (entry == 0) return false;
  std::uint32_t t = entry - 1;
  if (piece.split.shared_data(t)) return false;
  return !piece.carries(t);
}

RelationText::RelationText(std::string_view text, const StepIndex& index, const SplitMarks& split)
    : text_(text) {
  ReferenceScan scan(text);
  while (auto r = scan.next()) {
    auto [i, j, id] = *r;
    // Ids that do not resolve and shared data stay in every piece.
    std::uint32_t entry = index.ids.find(id);
    std::uint32_t target = entry == 0 || split.shared_data(entry - 1) ? always : entry - 1;
    auto k = static_cast<std::uint32_t>(refs_.size());
    refs_.push_back(Ref{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), target, k});
    (target == always ? always_ : kept_).push_back(k);
  }
  for (std::uint32_t k : kept_) by_target_.emplace_back(refs_[k].target, k);
  kept_.clear();
  std::sort(by_target_.begin(), by_target_.end());
  for (std::size_t k = refs_.size(); k-- > 1;) {
    const Ref& before = refs_[k - 1];
    if (text[before.end] == ',' && refs_[k].begin == before.end + 1)
      refs_[k - 1].run_end = refs_[k].run_end;
  }
}

void RelationText::filter(const PieceMarks& piece, std::string& out) const {
  // The references the piece keeps, in text order: from the references or from the piece,
  // whichever is shorter.
  kept_ = always_;
  if (by_target_.size() <= piece.contents.size()) {
    for (const auto& [t, k] : by_target_)
      if (piece.carries(t)) kept_.push_back(k);
  } else {
    for (std::uint32_t t : piece.contents) {
      auto it = std::lower_bound(by_target_.begin(), by_target_.end(),
                                 std::pair<std::uint32_t, std::uint32_t>(t, 0));
      for (; it != by_target_.end() && it->first == t; ++it) kept_.push_back(it->second);
    }
  }
  std::sort(kept_.begin(), kept_.end());

  std::size_t pos = 0, next = 0;
  auto count = static_cast<std::uint32_t>(refs_.size());
  for (std::uint32_t k = 0; k < count;) {
    std::uint32_t keep = next < kept_.size() ? kept_[next] : count;
    const Ref& r = refs_[k];
    out.append(text_.substr(pos, r.begin - pos));
    if (k == keep) {
      out.append(text_.substr(r.begin, r.end - r.begin));
      pos = r.end;
      ++k, ++next;
      continue;
    }
    // Dropped up to the last of its run before a kept one: each takes its comma with it.
    std::uint32_t last = std::min(r.run_end, keep - 1);
    std::size_t after = refs_[last].end;
    if (after < text_.size() && text_[after] == ',') {
      pos = after + 1;
    } else {
      if (!out.empty() && out.back() == ',') out.pop_back();
      pos = after;
    }
    k = last + 1;
  }
  out.append(text_.substr(pos));
}

void filter_relation_text(std::string_view text, const PieceMarks& piece, std::string& out) {
  ReferenceScan scan(text);
  std::size_t pos = 0;
  while (auto r = scan.next()) {
    out.append(text.substr(pos, r->begin - pos));
    if (!drop_reference(piece, r->id)) {
      out.append(text.substr(r->begin, r->end - r->begin));
      pos = r->end;
    } else if (r->end < text.size() && text[r->end] == ',') {
      pos = r->end + 1;
    } else {
      if (!out.empty() && out.back() == ',') out.pop_back();
      pos = r->end;
    }
  }
  out.append(text.substr(pos));
}

}  // namespace kivo_desktop::ifcsplit
