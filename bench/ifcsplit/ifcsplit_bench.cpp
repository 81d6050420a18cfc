// Times one phase of the splitter on a model and prints one JSON line with its wall time
// and the process's peak resident memory.
//   ifcsplit_bench index MODEL [THREADS]
//   ifcsplit_bench split MODEL OUT_DIR [THREADS]
// THREADS: how many threads the split uses (default: one per processor).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/resource.h>

#include "ifcsplit/ifcsplit.h"
#include "ifcsplit/step_index.h"

using namespace kivo_desktop::ifcsplit;

namespace {
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "split") == 0 && argc < 4)) {
    std::fprintf(stderr, "usage: ifcsplit_bench index MODEL [THREADS] | split MODEL OUT_DIR [THREADS]\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  bool index_only = std::strcmp(argv[1], "index") == 0;
  int threads_at = index_only ? 3 : 4;
  SplitOptions options;
  if (argc > threads_at) options.threads = std::strtoul(argv[threads_at], nullptr, 10);
  if (index_only) {
    auto index = index_step_file(argv[2], IndexOptions{options.threads, options.range_bytes});
    if (!index) {
      std::fprintf(stderr, "%s\n", index.error().c_str());
      return 1;
    }
    double took = seconds();
    std::printf("{\"phase\":\"index\",\"seconds\":%.3f,\"peak_rss_kib\":%ld,\"instances\":%zu,"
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
