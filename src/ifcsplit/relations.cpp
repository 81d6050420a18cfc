/*
 * Finds the spatial structure of a STEP model and splits its instances among pieces.
 * scan_relations reads the aggregation, nesting, containment and void relations into parent,
 * child, content and opening maps, and lists every IFCREL* and IFCSTYLEDITEM instance.
 * choose_pieces takes storeys and other spatial containers with contents as piece roots.
 * assign_pieces walks those maps down from each root to give every reached instance one owning
 * piece. TypeKinds is computed once per type name, so the walks test a flag byte instead of
 * comparing strings, and both the scan and the walks split their work across threads.
 */
#include "ifcsplit/relations.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <span>

#include "sys/thread.h"

namespace kivo_desktop::ifcsplit {

namespace {

// A spatial type name. When entered is false, TypeKinds marks the type walk_stops.
struct SpatialName {
  std::string_view name;
  bool entered;  // a walk passes through it like through an element
};
// Sixteen names, matched exactly against the index's type names. Only the space, spatial zone and
// external spatial element are entered. A walk from one root therefore goes through spaces to
// their contents, but never takes another storey, building or site.
constexpr std::array<SpatialName, 16> spatial_names = {{
    {"IFCPROJECT", false},
    {"IFCSITE", false},
    {"IFCBUILDING", false},
    {"IFCBUILDINGSTOREY", false},
    {"IFCSPACE", true},
    {"IFCSPATIALZONE", true},
    {"IFCEXTERNALSPATIALELEMENT", true},
    {"IFCFACILITY", false},
    {"IFCFACILITYPART", false},
    {"IFCROAD", false},
    {"IFCROADPART", false},
    {"IFCBRIDGE", false},
    {"IFCBRIDGEPART", false},
    {"IFCRAILWAY", false},
    {"IFCRAILWAYPART", false},
    {"IFCMARINEFACILITY", false},
}};

// Linear search over the sixteen names; nullptr when the type is not spatial.
const SpatialName* find_spatial(std::string_view type) {
  for (const auto& s : spatial_names)
    if (s.name == type) return &s;
  return nullptr;
}

// Resolved direct and list references of one instance, as instance indexes.
void resolved_refs(const StepIndex& index, std::uint32_t i, std::vector<std::uint32_t>& direct,
                   std::vector<std::uint32_t>& list) {
  direct.clear();
  list.clear();
  // The list_ref_bit flag on each raw reference chooses the output vector. References that do not
  // resolve to an instance are left out of both.
  for (std::uint32_t ref : instance_refs(index, i)) {
    auto target = resolve(index, ref);
    if (!target) continue;
    ((ref & list_ref_bit) ? list : direct).push_back(*target);
  }
}

}  // namespace

bool is_spatial_type(std::string_view type) { return find_spatial(type) != nullptr; }

TypeKinds::TypeKinds(const StepIndex& index) : flags(index.types.size(), 0) {
  for (std::size_t t = 0; t < index.types.size(); ++t) {
    const std::string& name = index.types[t];
    std::uint8_t f = 0;
    // A type can carry several flags: IFCBUILDINGSTOREY gets spatial, walk_stops and storey, while
    // IFCSPACE gets only spatial.
    if (const SpatialName* s = find_spatial(name)) {
      f |= spatial;
      if (!s->entered) f |= walk_stops;
    }
    // Every IFCREL-prefixed name counts as a relation here, including those that scan_relations
    // only lists and does not map.
    if (name.starts_with("IFCREL")) f |= relation;
    if (name == "IFCSTYLEDITEM") f |= styled_item;
    if (name == "IFCOPENINGELEMENT") f |= opening;
    if (name == "IFCBUILDINGSTOREY") f |= storey;
    flags[t] = f;
  }
}

StepRelations scan_relations(const StepIndex& index, std::size_t threads) {
  enum Kind : std::uint32_t { other, aggregates, contained, voids };
  std::vector<Kind> kind_of_type(index.types.size(), Kind::other);
  for (std::size_t t = 0; t < index.types.size(); ++t) {
    const std::string& name = index.types[t];
    if (name == "IFCRELAGGREGATES" || name == "IFCRELNESTS")
      kind_of_type[t] = Kind::aggregates;
    else if (name == "IFCRELCONTAINEDINSPATIALSTRUCTURE")
      kind_of_type[t] = Kind::contained;
    else if (name == "IFCRELVOIDSELEMENT")
      kind_of_type[t] = Kind::voids;
  }
  TypeKinds kinds(index);

  // Slices of the instances side by side: each lists its styled items and relations and
  // resolves the references of the relations that matter here, as records "kind, direct
  // count, list count, direct targets, list targets". The maps are filled from the records
  // in file order.
  struct Slice {
    std::vector<std::uint32_t> styled, relations, records;
  };
  auto count = static_cast<std::uint32_t>(index.instances.size());
  // One part per thread, but no more than one per 64 instances plus one, and at least one even for
  // an empty index. For example, 1000 instances on 8 threads give min(8, 1000) clamped to [1, 16],
  // so 8 parts; 100 instances on 8 threads give 2.
  std::size_t parts =
      std::clamp<std::size_t>(std::min<std::size_t>(threads, count), 1, count / 64 + 1);
  std::vector<Slice> slices(parts);
  sys::run_in_parallel(parts, [&](std::size_t k) {
    Slice& s = slices[k];
    std::vector<std::uint32_t> direct, list;
    // Bounds are computed in 64 bits so that count * (k + 1) cannot overflow. Neighbouring slices
    // share an edge, so each instance falls in exactly one slice.
    auto end = static_cast<std::uint32_t>(std::uint64_t{count} * (k + 1) / parts);
    for (auto i = static_cast<std::uint32_t>(std::uint64_t{count} * k / parts); i < end; ++i) {
      auto type = static_cast<std::size_t>(index.instances[i].type);
      // A styled item is listed and the loop moves on, so it is never also handled as a relation.
      if (kinds.flags[type] & TypeKinds::styled_item) {
        s.styled.push_back(i);
        continue;
      }
      if (!(kinds.flags[type] & TypeKinds::relation)) continue;
      s.relations.push_back(i);
      Kind kind = kind_of_type[type];
      if (kind == Kind::other) continue;
      resolved_refs(index, i, direct, list);
      s.records.insert(s.records.end(), {kind, static_cast<std::uint32_t>(direct.size()),
                                         static_cast<std::uint32_t>(list.size())});
      s.records.insert(s.records.end(), direct.begin(), direct.end());
      s.records.insert(s.records.end(), list.begin(), list.end());
    }
  });

  StepRelations out;
  // Slices are appended in slice order, which keeps relations and styled in index order.
  for (Slice& s : slices) {
    out.styled.insert(out.styled.end(), s.styled.begin(), s.styled.end());
    out.relations.insert(out.relations.end(), s.relations.begin(), s.relations.end());
  }
  for (Slice& s : slices) {
    for (std::size_t at = 0; at < s.records.size();) {
      auto kind = static_cast<Kind>(s.records[at]);
      // Record layout: records[at] is the kind, and at + 1 and at + 2 hold the two counts. The
      // direct targets follow, then the list targets. For example, direct {5, 9} and list {12, 13}
      // are stored as aggregates, 2, 2, 5, 9, 12, 13, and at advances by 7.
      std::span<const std::uint32_t> direct(s.records.data() + at + 3, s.records[at + 1]);
      std::span<const std::uint32_t> list(direct.data() + direct.size(), s.records[at + 2]);
      at += 3 + direct.size() + list.size();
      switch (kind) {
        case Kind::aggregates: {
          if (direct.empty()) break;
          // The last resolved direct reference is the parent and the list references are its
          // children. A relation with no resolved direct reference adds nothing.
          std::uint32_t parent = direct.back();
          for (std::uint32_t child : list)
            out.parent_of.emplace(child, parent);  // first relation wins
          // children_of keeps every relation's children, so a child named by two relations appears
          // under both parents, while parent_of keeps only the first.
          auto& children = out.children_of[parent];
          children.insert(children.end(), list.begin(), list.end());
          break;
        }
        case Kind::contained:
          if (!direct.empty())
            out.containments.push_back(Containment{direct.back(), {list.begin(), list.end()}});
          break;
        case Kind::voids:
          // Needs at least three resolved direct references. The third is recorded under the
          // second, so a walk that expands the second also reaches the third.
          if (direct.size() >= 3) out.openings_of[direct[1]].push_back(direct[2]);
          break;
        case Kind::other: break;
      }
    }
    // Frees each slice's records once they have been folded into the maps.
    s.records = {};
  }
  // contents_of joins all containments of one structure in file order. The containments list
  // itself stays for choose_pieces.
  for (const Containment& c : out.containments) {
    auto& contents = out.contents_of[c.structure];
    contents.insert(contents.end(), c.elements.begin(), c.elements.end());
  }
  return out;
}

std::vector<std::uint32_t> choose_pieces(const StepIndex& index, const TypeKinds& kinds,
                                         const StepRelations& relations) {
  std::vector<std::uint32_t> roots;
  auto count = static_cast<std::uint32_t>(index.instances.size());
  // Storeys come first, in index order. The max_pieces cap keeps every piece number below
  // no_piece.
  for (std::uint32_t i = 0; i < count && roots.size() < max_pieces; ++i)
    if (kinds.has(index, i, TypeKinds::storey)) roots.push_back(i);
  for (const Containment& c : relations.containments) {
    if (roots.size() >= max_pieces) break;
    // Only spatial structures that have a containment become roots. A structure named by several
    // containments, or already taken as a storey, is added once.
    if (!kinds.has(index, c.structure, TypeKinds::spatial)) continue;
    if (std::find(roots.begin(), roots.end(), c.structure) == roots.end())
      roots.push_back(c.structure);
  }
  return roots;
}

std::vector<std::uint16_t> assign_pieces(const StepIndex& index, const TypeKinds& kinds,
                                         const StepRelations& relations,
                                         const std::vector<std::uint32_t>& roots,
                                         std::size_t threads) {
  // no_piece is larger than any piece number below max_pieces, so the first lower of an unowned
  // instance always succeeds.
  std::vector<std::uint16_t> piece_of(index.instances.size(), no_piece);
  // Most instances have nothing to expand: a bit each spares them the map lookups.
  std::vector<bool> expands(index.instances.size(), false);
  for (const auto* map : {&relations.contents_of, &relations.children_of, &relations.openings_of})
    for (const auto& [x, list] : *map) expands[x] = true;
  // Walked one after the other in piece order, an instance goes to the first piece whose
  // walk reaches it, and a walk stops at what an earlier one took. That is the smallest
  // piece whose root reaches it at all, so the walks run side by side: each lowers the
  // piece of what it reaches and goes on only from what it lowered.
  auto lower = [&](std::uint32_t x, std::uint16_t piece) {
    std::atomic_ref<std::uint16_t> owner(piece_of[x]);
    std::uint16_t now = owner.load(std::memory_order_relaxed);
    // Retries until the stored piece is no larger than piece, and returns true only when this call
    // made it smaller. For example, with piece_of[x] = 7, lower(x, 3) stores 3 and returns true; a
    // later lower(x, 5) returns false.
    while (now > piece)
      if (owner.compare_exchange_weak(now, piece, std::memory_order_relaxed)) return true;
    return false;
  };
  std::atomic<std::size_t> next{0};
  // The thread count is clamped to the number of roots, with at least one thread, since each
  // thread takes whole roots from next.
  sys::run_in_parallel(std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(roots.size(), 1)),
                       [&](std::size_t) {
                         std::vector<std::uint32_t> stack;
                         auto push_all = [&](const auto& map, std::uint32_t x) {
                           if (auto it = map.find(x); it != map.end())
                             stack.insert(stack.end(), it->second.begin(), it->second.end());
                         };
                         auto expand = [&](std::uint32_t x) {
                           if (!expands[x]) return;
                           push_all(relations.contents_of, x);
                           push_all(relations.children_of, x);
                           push_all(relations.openings_of, x);
                         };
                         for (std::size_t p; (p = next++) < roots.size();) {
                           auto piece = static_cast<std::uint16_t>(p);
                           // A failed lower leaves the root with an earlier piece. Its contents
                           // are still walked for this piece, and keep this piece only where no
                           // smaller piece reaches them.
                           lower(roots[p], piece);
                           stack.clear();
                           expand(roots[p]);  // the root is expanded once, whoever owns it
                           while (!stack.empty()) {
                             std::uint32_t x = stack.back();
                             stack.pop_back();
                             // Non-entered spatial instances are neither taken nor expanded. A
                             // building or storey reached through a relation is therefore owned
                             // only if it is itself a root.
                             if (kinds.has(index, x, TypeKinds::walk_stops)) continue;
                             // Only an instance whose piece was just lowered is expanded. A walk
                             // never revisits what it or a smaller piece already holds, and a
                             // later lower by a smaller piece carries through the whole subtree.
                             if (lower(x, piece)) expand(x);
                           }
                         }
                       });
  return piece_of;
}

}  // namespace kivo_desktop::ifcsplit
