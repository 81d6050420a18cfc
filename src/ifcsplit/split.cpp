#include <new>
#include <optional>

#include "framework/json_writer.h"
#include "ifcsplit/file_io.h"
#include "ifcsplit/ifcsplit.h"
#include "ifcsplit/piece_name.h"
#include "ifcsplit/piece_writer.h"
#include "ifcsplit/relations.h"
#include "ifcsplit/step_index.h"
#include "sys/fs.h"

namespace kivo_desktop::ifcsplit {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view trailer = "ENDSEC;\nEND-ISO-10303-21;\n";
constexpr std::string_view part_suffix = ".part";

struct OpenPiece {
  std::string file;
  fs::path part_path;
  std::optional<BufferedWriter> writer;
  std::uint32_t elements = 0;
};

// Writes the pieces first_piece .. first_piece + 31 in one read of the source.
Result<void> write_batch(const fs::path& source, const fs::path& out_dir, BatchMarks& marks,
                         const StepRelations& relations, const std::vector<std::uint32_t>& roots,
                         const std::vector<std::string>& names, std::size_t first_piece,
                         std::vector<IfcPiece>& result) {
  const StepIndex& index = marks.index;
  std::vector<std::vector<std::uint32_t>> owned;
  mark_batch(marks, relations, roots, first_piece, owned);

  std::vector<OpenPiece> pieces(owned.size());
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    OpenPiece& piece = pieces[k];
    piece.file = piece_file_name(first_piece + k, names[first_piece + k]);
    piece.part_path = out_dir / (piece.file + std::string(part_suffix));
    auto writer = BufferedWriter::create(piece.part_path);
    if (!writer) return fail(writer.error());
    piece.writer.emplace(std::move(*writer));
    if (auto r = piece.writer->write(index.header); !r) return r;
    for (std::uint32_t i : owned[k])
      if (i != roots[first_piece + k] && !marks.kinds.has(index, i, TypeKinds::spatial) &&
          !marks.kinds.has(index, i, TypeKinds::opening))
        ++piece.elements;
  }
  owned.clear();

  auto file = open_for_reading(source);
  if (!file) return fail(file.error());
  BufferedReader reader(file->get(), read_buffer_size);
  std::string text, filtered;
  for (std::size_t i = 0; i < index.instances.size(); ++i) {
    std::uint32_t word = marks.mask[i];
    if (word == 0) continue;
    const StepInstance& inst = index.instances[i];
    if (auto r = reader.skip_to(inst.offset); !r) return r;
    if (marks.kinds.has(index, static_cast<std::uint32_t>(i), TypeKinds::relation)) {
      text.resize(inst.length);
      if (auto r = reader.read_exact(text.data(), text.size()); !r) return r;
      for (std::size_t k = 0; k < pieces.size(); ++k) {
        auto bit = std::uint32_t{1} << k;
        if (!(word & bit)) continue;
        filtered.clear();
        filter_relation_text(text, marks, bit, filtered);
        filtered.push_back('\n');
        if (auto r = pieces[k].writer->write(filtered); !r) return r;
      }
      continue;
    }
    // Other instances go through unchanged, straight from the read buffer.
    std::uint64_t left = inst.length;
    while (left > 0) {
      auto span = reader.peek();
      if (!span) return fail(span.error());
      if (span->empty()) return fail(std::string(short_read_text));
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, span->size()));
      std::string_view chunk(span->data(), take);
      for (std::size_t k = 0; k < pieces.size(); ++k)
        if (word & (std::uint32_t{1} << k))
          if (auto r = pieces[k].writer->write(chunk); !r) return r;
      reader.consume(take);
      left -= take;
    }
    for (std::size_t k = 0; k < pieces.size(); ++k)
      if (word & (std::uint32_t{1} << k))
        if (auto r = pieces[k].writer->write("\n"); !r) return r;
  }
  file->reset();

  for (std::size_t k = 0; k < pieces.size(); ++k) {
    OpenPiece& piece = pieces[k];
    if (auto r = piece.writer->write(trailer); !r) return r;
    auto bytes = piece.writer->close();
    piece.writer.reset();
    if (!bytes) return fail(bytes.error());
    // The rename replaces the entry of the final name, a link there too, never its target.
    if (auto renamed = sys::replace_rename(piece.part_path, out_dir / piece.file); !renamed) return renamed;
    result.push_back(IfcPiece{piece.file, names[first_piece + k], *bytes, piece.elements});
  }
  return {};
}

Result<std::vector<IfcPiece>> split_phases(const fs::path& source, const fs::path& out_dir) {
  auto index = index_step_file(source);
  if (!index) return fail(index.error());
  TypeKinds kinds(*index);
  StepRelations relations = scan_relations(*index);
  std::vector<std::uint32_t> roots = choose_pieces(*index, kinds, relations);
  std::vector<std::uint16_t> piece_of = assign_pieces(*index, kinds, relations, roots);

  auto names_file = open_for_reading(source);
  if (!names_file) return fail(names_file.error());
  std::vector<std::string> names;
  names.reserve(roots.size());
  for (std::uint32_t root : roots) names.push_back(read_piece_name(names_file->get(), index->instances[root]));

  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) return fail(os_error_text(ec));
  std::vector<IfcPiece> result;
  if (roots.empty()) return result;

  BatchMarks marks{*index, kinds, piece_of, std::vector<std::uint32_t>(index->instances.size(), 0)};
  for (std::size_t first = 0; first < roots.size(); first += pieces_per_batch)
    if (auto r = write_batch(source, out_dir, marks, relations, roots, names, first, result); !r)
      return fail(r.error());
  return result;
}

}  // namespace

Result<std::vector<IfcPiece>> split_ifc(const fs::path& source, const fs::path& out_dir) {
  // The index grows with the model; a model too large for memory is refused, not fatal.
  try {
    return split_phases(source, out_dir);
  } catch (const std::bad_alloc&) {
    return fail("not enough memory to split this model");
  }
}

Result<std::vector<IfcPiece>> clear_and_split_ifc(const fs::path& source, const fs::path& out_dir) {
  std::error_code ec;
  fs::directory_iterator it(out_dir, ec);
  if (ec) return fail(os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    fs::file_status status = it->symlink_status(entry_ec);
    if (entry_ec || fs::is_directory(status) || fs::is_symlink(status)) continue;
    fs::remove(it->path(), entry_ec);  // a file that cannot be deleted is left
  }
  return split_ifc(source, out_dir);
}

std::string ifc_split_result_json(std::string_view dir, const std::vector<IfcPiece>& pieces) {
  framework::JsonWriter w;
  w.begin_object().key("dir").value(dir).key("pieces").begin_array();
  for (const IfcPiece& p : pieces) {
    w.begin_object()
        .key("file").value(p.file)
        .key("name").value(p.name)
        .key("elements").value(p.elements)
        .key("bytes").value(p.bytes)
        .end_object();
  }
  w.end_array().end_object();
  return w.take();
}

}  // namespace kivo_desktop::ifcsplit
