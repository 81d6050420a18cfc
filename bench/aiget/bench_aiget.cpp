// Measures the pack download against curl and openssl on the same files, in the same run.
// Files go to a temporary folder that is removed at the end.
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "aiget/digest.h"
#include "aiget/download.h"
#include "aiget/pack_files.h"
#include "aiget/pack_server.h"

using namespace kivo_desktop::ai;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Uses the steady clock, so a change to the system time cannot bend a measured interval; the
// result is fractional seconds.
double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Any nonzero exit status ends the whole benchmark with status 1, so a failed reference command
// never produces a timing.
double timed_shell(const std::string& cmd) {
  auto t = Clock::now();
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
  return seconds_since(t);
}

// Both times count from the start of the job; run_download treats a transfer of 0 as not yet
// recorded.
struct Ours {
  double transfer = 0, total = 0;
};

// One download_pack run of the single item into `folder`; the transfer ends when the part
// file is whole, the run after the digest check and the rename.
Ours run_download(const PackItem& item, const fs::path& folder, std::uint64_t size, Get& get) {
  // The job is moved into the thread, but it shares the progress, error and running handles that
  // get still holds, so the loop below can watch them.
  DownloadJob job{{item},     folder,    get.progress, get.handoff,
                  get.resume, get.error, get.running,  {}};
  // Set before the thread starts; otherwise the loop could read false and stop at once.
  get.running->store(true);
  auto t = Clock::now();
  std::thread th(download_pack, std::move(job));
  Ours r;
  // Polling every 200 µs makes each time accurate to about that step. The transfer time is taken
  // only the first time done reaches size; if the job stops before that, it stays 0.
  while (get.running->load()) {
    if (r.transfer == 0 && get.progress->done.load() >= size) r.transfer = seconds_since(t);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  r.total = seconds_since(t);
  th.join();
  // Read only after join, when the thread can no longer write the error text.
  if (!get.error->text.empty()) {
    std::fprintf(stderr, "download failed: %s\n", get.error->text.c_str());
    std::exit(1);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // The argument is whole MiB in decimal; the default 2048 gives 2048 << 20 = 2147483648 bytes.
  // Text that is not a number parses as 0.
  std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  std::uint64_t size = mib << 20;
  fs::path dir = fs::temp_directory_path() / "kivo-bench-aiget";
  fs::remove_all(dir);
  fs::create_directories(dir);

  // Filled 8 bytes at a time from a shift-and-xor sequence; because size is a multiple of 2^20,
  // every step fits and no tail stays zero.
  std::string body(size, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (std::uint64_t i = 0; i + 8 <= size; i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(body.data() + i, &x, 8);
  }
  Sha256 d{};
  // The expected SHA-256 is computed once here and becomes the item's digest, which the download
  // is checked against.
  EVP_Digest(body.data(), body.size(), d.data(), nullptr, EVP_sha256(), nullptr);

  kivo_test::PackServer server;
  kivo_test::Route route;
  route.body = std::move(body);
  // The same 262144 is the bound that the resume report below sets for bytes sent twice.
  route.piece = 262'144;
  server.set("/model.gguf", std::move(route));
  PackItem item{{server.url("/model.gguf")}, "model.gguf", digest_hex(d)};
  std::string curl = "curl -sS -o '" + (dir / "curl.bin").string() + "' " + item.urls[0];

  std::printf("payload: %llu MiB from 127.0.0.1\n", static_cast<unsigned long long>(mib));
  double best_curl = 1e9;
  Ours best{1e9, 1e9};
  // Two rounds, keeping the minimum of each measure, so a slow first run does not decide the
  // result.
  for (int round = 0; round < 2; ++round) {
    fs::remove(dir / "curl.bin");
    best_curl = std::min(best_curl, timed_shell(curl));
    // Removing the folder also removes any part file, so each timed run starts from nothing
    // instead of resuming.
    fs::remove_all(dir / "ai");
    // A fresh Get each round resets the progress counter, the error text and the running flag.
    Get get;
    Ours r = run_download(item, dir / "ai", size, get);
    best.transfer = std::min(best.transfer, r.transfer);
    best.total = std::min(best.total, r.total);
  }
  // Rates are decimal MB, while the size is in MiB: 2048 MiB is about 2147 MB.
  double mb = static_cast<double>(size) / 1e6;
  std::printf("curl -o:             %.2f s  %.0f MB/s\n", best_curl, mb / best_curl);
  std::printf("download (transfer): %.2f s  %.0f MB/s  ratio to curl %.1f%%\n", best.transfer,
              mb / best.transfer, 100.0 * best_curl / best.transfer);
  // The digest is taken while the bytes arrive, so the check adds little after the transfer.
  std::printf(
      "download (with digest check and rename): %.2f s  ratio to curl %.1f%% (target >= 95%%)\n",
      best.total, 100.0 * best_curl / best.total);
  // The load line is printed only when all three averages are available.
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3)
    std::printf("load average: %.1f %.1f %.1f on %u processors\n", load[0], load[1], load[2],
                std::thread::hardware_concurrency());

  // Pause half-way, then go on from the part file.
  {
    fs::remove_all(dir / "ai");
    Get get;
    DownloadJob job{{item},     dir / "ai", get.progress, get.handoff,
                    get.resume, get.error,  get.running,  {}};
    // The server's counter covers the whole process, so only the growth after this point is
    // counted.
    std::uint64_t sent_before = server.body_bytes_sent();
    get.running->store(true);
    std::thread th(download_pack, std::move(job));
    // Waits until half the body has arrived, then asks the job to pause; the thread returns and is
    // joined.
    while (get.progress->done.load() < size / 2)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    get.progress->paused = true;
    th.join();
    // What the part file kept; 0 if it does not exist.
    std::uint64_t held = file_length(part_path(dir / "ai", "model.gguf")).value_or(0);
    std::uint64_t sent_first = server.body_bytes_sent() - sent_before;
    // The same Get is reused, so the pause must be cleared before run_download resumes from the
    // part file.
    get.progress->paused = false;
    run_download(item, dir / "ai", size, get);
    // sent_all - size is the number of bytes sent beyond one full copy. For example, if the server
    // sent size + 90000 bytes, then 90000 bytes were sent twice.
    std::uint64_t sent_all = server.body_bytes_sent() - sent_before;
    std::printf(
        "pause at %.0f%%: part file kept %llu bytes; bytes sent twice after resume: %llu "
        "(target <= 262144; these were in the socket buffers, the client kept every byte it "
        "read)\n",
        100.0 * static_cast<double>(held) / static_cast<double>(size),
        static_cast<unsigned long long>(held), static_cast<unsigned long long>(sent_all - size));
    // The two differ when the second run did not fetch exactly size - held bytes; only then is the
    // first run's excess shown.
    if (sent_first - held != sent_all - size)
      std::printf("  (first run sent %llu beyond the part file)\n",
                  static_cast<unsigned long long>(sent_first - held));
  }

  // Digest of the downloaded file, both from the page cache.
  fs::path file = dir / "ai" / "model.gguf";
  // Both digests read the file that was just downloaded, so it is already in the page cache.
  double best_openssl = 1e9, best_ours = 1e9;
  for (int round = 0; round < 2; ++round) {
    best_openssl = std::min(best_openssl,
                            timed_shell("openssl dgst -sha256 '" + file.string() + "' >/dev/null"));
    auto t = Clock::now();
    auto digest = file_sha256(file);
    best_ours = std::min(best_ours, seconds_since(t));
    // A missing digest or one that differs from the item's ends the run with 1 and leaves the
    // folder in place.
    if (!digest || digest_hex(*digest) != item.sha256) {
      std::fprintf(stderr, "digest differs\n");
      return 1;
    }
  }
  std::printf("openssl dgst -sha256: %.2f s  %.0f MB/s\n", best_openssl, mb / best_openssl);
  std::printf("digest check:         %.2f s  %.0f MB/s  ratio to openssl %.1f%%\n", best_ours,
              mb / best_ours, 100.0 * best_openssl / best_ours);
  // Reached only on success; the exits above leave the folder, and the next run removes it at the
  // start.
  fs::remove_all(dir);
  return 0;
}
