/*
 * Runs the split from the source file to piece files and a JSON summary. split_phases indexes the
 * STEP file, scans its relations, chooses piece roots, assigns owners and reads each root's name.
 * It then builds the marks and writes the pieces group by group, each group in one read of the
 * source. split_ifc turns running out of memory into an error result, and clear_and_split_ifc
 * first deletes the files in the output folder. Results come out in piece order, one per root.
 */
#include <atomic>
#include <new>

#include "framework/json_writer.h"
#include "ifcsplit/file_io.h"
#include "ifcsplit/ifcsplit.h"
#include "ifcsplit/piece_marks.h"
#include "ifcsplit/piece_name.h"
#include "ifcsplit/piece_output.h"
#include "ifcsplit/relations.h"
#include "ifcsplit/step_index.h"
#include "sys/file.h"
#include "sys/fs.h"
#include "sys/thread.h"

namespace kivo_desktop::ifcsplit {

namespace fs = std::filesystem;

namespace {

// The pieces' contents are held for a group of pieces at a time, written in one read of
// the source: a group ends where its contents reach this many instances in all (or one
// per instance of the model, if more), or at this many pieces.
constexpr std::uint64_t min_group_instances = std::uint64_t{16} << 20;
constexpr std::size_t max_group_pieces = 8192;

// The contents of the pieces first, first + 1, ... as far as one group goes.
std::vector<PieceJob> group_from(const SplitMarks& marks, const std::vector<std::string>& names,
                                 std::size_t first, std::size_t instances, std::size_t threads) {
  // A group starts at first and covers at most max_group_pieces pieces.
  std::vector<PieceJob> jobs(std::min(max_group_pieces, marks.pieces() - first));
  // The instance budget is at least 16 Mi, or the model's instance count when that is larger.
  const std::uint64_t budget = std::max<std::uint64_t>(min_group_instances, instances);
  std::atomic<std::size_t> next{0}, limit{jobs.size()};
  std::atomic<std::uint64_t> held{0};
  sys::run_in_parallel(std::min(threads, jobs.size()), [&](std::size_t) {
    // Per-thread scratch with one bit per instance, reused by every contents call this thread
    // makes.
    std::vector<std::uint64_t> seen((instances + 63) / 64, 0);
    for (;;) {
      std::size_t k = next++;
      // Jobs are handed out in order from next, and limit only ever falls. Every job below the
      // final limit was taken before the limit fell, so each of them is filled.
      if (k >= limit.load()) break;
      jobs[k].piece = first + k;
      jobs[k].file = piece_file_name(first + k, names[first + k]);
      jobs[k].contents = marks.contents(first + k, seen);
      // The job whose running total passes the budget cuts the group just after itself, and never
      // raises limit. For example, with a 16 Mi budget and jobs holding 10 Mi, 5 Mi and 4 Mi
      // finishing in that order, the third brings held to 19 Mi and the group ends at 3 pieces.
      if (held += jobs[k].contents.size(); held.load() > budget) {
        std::size_t end = limit.load();
        while (k + 1 < end && !limit.compare_exchange_weak(end, k + 1)) {
        }
      }
    }
  });
  // Jobs past the cut are dropped, even if already computed, and start the next group.
  jobs.resize(limit.load());
  return jobs;
}

Result<std::vector<IfcPiece>> split_phases(const fs::path& source, const fs::path& out_dir,
                                           const SplitOptions& options) {
  // A thread count of zero means one thread per processor.
  std::size_t threads = options.threads ? options.threads : sys::processor_count();
  auto index = index_step_file(source, IndexOptions{threads, options.range_bytes});
  if (!index) return fail(index.error());
  TypeKinds kinds(*index);
  StepRelations relations = scan_relations(*index, threads);
  std::vector<std::uint32_t> roots = choose_pieces(*index, kinds, relations);
  std::vector<std::uint16_t> piece_of = assign_pieces(*index, kinds, relations, roots, threads);

  // Piece names are read from the source through a separate handle, one per root in piece order.
  auto names_file = sys::File::open(source, sys::File::Mode::read_through_links);
  if (!names_file) return fail(names_file.error());
  std::vector<std::string> names;
  names.reserve(roots.size());
  for (std::uint32_t root : roots)
    names.push_back(read_piece_name(*names_file, index->instances[root]));

  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) return fail(os_error_text(ec));
  std::vector<IfcPiece> result;
  // The output folder is created even when no pieces are found; the result is then empty.
  if (roots.empty()) return result;

  SplitMarks marks(*index, kinds, relations, piece_of, roots, threads);
  // The relation maps are released once SplitMarks has been built, and later steps use only the
  // marks.
  relations = StepRelations{};  // not needed any more: its maps are large
  const PieceSources from{source, *index, kinds, marks};
  for (std::size_t first = 0; first < roots.size();) {
    std::vector<PieceJob> jobs = group_from(marks, names, first, index->instances.size(), threads);
    // A failing group ends the split with its error, and files written for earlier groups remain.
    if (auto r = write_pieces(from, jobs, out_dir, threads); !r) return fail(r.error());
    for (PieceJob& job : jobs) {
      result.push_back(
          IfcPiece{std::move(job.file), names[first], job.bytes, marks.elements(first)});
      ++first;
    }
  }
  return result;
}

}  // namespace

Result<std::vector<IfcPiece>> split_ifc(const fs::path& source, const fs::path& out_dir,
                                        const SplitOptions& options) {
  // The index grows with the model; a model too large for memory is refused, not fatal.
  try {
    // Only std::bad_alloc is caught here; other failures already come back as error results.
    return split_phases(source, out_dir, options);
  } catch (const std::bad_alloc&) {
    return fail("not enough memory to split this model");
  }
}

Result<std::vector<IfcPiece>> clear_and_split_ifc(const fs::path& source, const fs::path& out_dir,
                                                  const SplitOptions& options) {
  std::error_code ec;
  // The output folder must already exist and be listable, or the call fails before any split.
  fs::directory_iterator it(out_dir, ec);
  if (ec) return fail(os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    fs::file_status status = it->symlink_status(entry_ec);
    // Only entries that are neither directories nor symlinks are removed. Subfolders, links and
    // any entry whose status cannot be read stay.
    if (entry_ec || fs::is_directory(status) || fs::is_symlink(status)) continue;
    fs::remove(it->path(), entry_ec);  // a file that cannot be deleted is left
  }
  return split_ifc(source, out_dir, options);
}

std::string ifc_split_result_json(std::string_view dir, const std::vector<IfcPiece>& pieces) {
  framework::JsonWriter w;
  // Writes {dir, pieces: [{file, name, elements, bytes}, ...]}, with the pieces in the order
  // given.
  w.begin_object().key("dir").value(dir).key("pieces").begin_array();
  for (const IfcPiece& p : pieces) {
    w.begin_object()
        .key("file")
        .value(p.file)
        .key("name")
        .value(p.name)
        .key("elements")
        .value(p.elements)
        .key("bytes")
        .value(p.bytes)
        .end_object();
  }
  w.end_array().end_object();
  return w.take();
}

}  // namespace kivo_desktop::ifcsplit
