// Times one phase of the splitter on a model and prints one JSON line with its wall time
// and the process's peak resident memory.
//   ifcsplit_bench index MODEL
//   ifcsplit_bench split MODEL OUT_DIR
#include <chrono>
#include <cstdio>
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
    std::fprintf(stderr, "usage: ifcsplit_bench index MODEL | split MODEL OUT_DIR\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  if (std::strcmp(argv[1], "index") == 0) {
    auto index = index_step_file(argv[2]);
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
  auto pieces = clear_and_split_ifc(argv[2], argv[3]);
  if (!pieces) {
    std::fprintf(stderr, "%s\n", pieces.error().c_str());
    return 1;
  }
  double took = seconds();
  std::printf("{\"phase\":\"split\",\"seconds\":%.3f,\"peak_rss_kib\":%ld,\"result\":%s}\n", took,
              peak_rss_kib(), ifc_split_result_json(argv[3], *pieces).c_str());
  return 0;
}
