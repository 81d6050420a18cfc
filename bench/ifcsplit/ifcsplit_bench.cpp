// Times one phase of the splitter on a model and prints one JSON line with its wall time
// and the process's peak resident memory.
//   ifcsplit_bench index MODEL [THREADS]
//   ifcsplit_bench split MODEL OUT_DIR [THREADS]
//   ifcsplit_bench phases MODEL [THREADS]   (the seconds of each phase before the writing)
// THREADS: how many threads the split uses (default: one per processor).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/resource.h>

#include "ifcsplit/ifcsplit.h"
#include "ifcsplit/piece_marks.h"
#include "ifcsplit/relations.h"
#include "ifcsplit/step_index.h"
#include "sys/thread.h"

using namespace kivo_desktop::ifcsplit;

namespace {
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}
// The phases up to the writing, one after the other, as the split runs them.
int time_phases(const char* model, std::size_t threads) {
  auto last = std::chrono::steady_clock::now();
  std::string out;
  auto lap = [&](const char* phase) {
    auto now = std::chrono::steady_clock::now();
    out += (out.empty() ? "" : ",") + std::string("\"") + phase +
           "\":" + std::to_string(std::chrono::duration<double>(now - last).count());
    last = now;
  };
  auto index = index_step_file(model, IndexOptions{threads});
  if (!index) return 1;
  lap("index");
  TypeKinds kinds(*index);
  StepRelations relations = scan_relations(*index, threads);
  lap("relations");
  auto roots = choose_pieces(*index, kinds, relations);
  auto piece_of = assign_pieces(*index, kinds, relations, roots, threads);
  lap("pieces_and_assignment");
  SplitMarks marks(*index, kinds, relations, piece_of, roots, threads);
  lap("split_marks");
  std::atomic<std::size_t> next{0}, held{0};
  kivo_desktop::sys::run_in_parallel(threads, [&](std::size_t) {
    std::vector<std::uint64_t> seen((index->instances.size() + 63) / 64, 0);
    for (std::size_t p; (p = next++) < roots.size();) held += marks.contents(p, seen).size();
  });
  lap("piece_contents");
  std::printf("{\"phase\":\"phases\",\"threads\":%zu,%s,\"written_instances\":%zu}\n", threads,
              out.c_str(), held.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "split") == 0 && argc < 4)) {
    std::fprintf(stderr,
                 "usage: ifcsplit_bench index MODEL [THREADS] | split MODEL OUT_DIR [THREADS]\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  bool index_only = std::strcmp(argv[1], "index") == 0;
  bool phases = std::strcmp(argv[1], "phases") == 0;
  int threads_at = index_only || phases ? 3 : 4;
  SplitOptions options;
  if (argc > threads_at) options.threads = std::strtoul(argv[threads_at], nullptr, 10);
  if (phases)
    return time_phases(argv[2],
                       options.threads ? options.threads : kivo_desktop::sys::processor_count());
  if (index_only) {
    auto index = index_step_file(argv[2], IndexOptions{options.threads, options.range_bytes});
    if (!index) {
      std::fprintf(stderr, "%s\n", index.error().c_str());
      return 1;
    }
    double took = seconds();
    std::printf(
        "{\"phase\":\"index\",\"seconds\":%.3f,\"peak_rss_kib\":%ld,\"instances\":%zu,"
        "\"refs\":%zu,\"types\":%zu,\"sparse_ids\":%s}\n",
        took, peak_rss_kib(), index->instances.size(), index->refs.size(), index->types.size(),
        index->ids.sparse() ? "true" : "false");
    return 0;
  }
  auto pieces = clear_and_split_ifc(argv[2], argv[3], options);
  if (!pieces) {
    std::fprintf(stderr, "%s\n", pieces.error().c_str());
    return 1;
  }
  double took = seconds();
  std::printf("{\"phase\":\"split\",\"seconds\":%.3f,\"peak_rss_kib\":%ld,\"result\":%s}\n", took,
              peak_rss_kib(), ifc_split_result_json(argv[3], *pieces).c_str());
  return 0;
}
