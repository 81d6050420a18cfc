// kivo_read and kivo_write of 1 GiB in 32 MiB pieces without a web view: through the
// kivo-call driver, and straight through the dispatcher in this process; next to cat and
// cp followed by sync of the same file, measured in the same run. Run on demand:
//
//   build/default/bench/files/files_bench [MiB]
//
// Targets: reads at least half of cat's speed, writes (with their flush) at least half of
// cp + sync.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "files/files.h"
#include "framework/headless/headless.h"
#include "main/dispatch.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "workfolder/transfer.h"

namespace {

namespace fs = std::filesystem;
using namespace kivo_desktop;
using Clock = std::chrono::steady_clock;

// Each read and write moves one piece of this size, and the file holds whole pieces only.
constexpr std::uint64_t piece_size = workfolder::max_piece;

double seconds(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The paths are passed to sh -c as $0, $1 and so on, so the script refers to them by position
// instead of having them pasted into its text. A nonzero exit ends the benchmark.
void shell(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"sh", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  kivo_test::Child child(argv, {}, false);
  if (child.wait() != 0) {
    std::fprintf(stderr, "failed: %s\n", script.c_str());
    std::exit(1);
  }
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
  }
}

// Calls the dispatcher in this process and waits for the answer.
framework::CommandReply dispatch(framework::HeadlessApp& app, framework::CommandCall call) {
  // The reply channel stores its answer in a local; the check below requires that dispatch has
  // answered before it returns.
  std::optional<framework::CommandReply> reply;
  call.reply = framework::ReplyChannel([&](framework::CommandReply r) { reply = std::move(r); });
  check(app.dispatch(std::move(call)), "dispatch");
  check(reply.has_value(), "answer");
  return std::move(*reply);
}

}  // namespace

int main(int argc, char** argv) {
  // MiB shifted into bytes: 1024 gives 1 GiB. pieces rounds down, and only that many whole pieces
  // are written and read.
  const std::uint64_t total = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024) << 20;
  const std::uint64_t pieces = total / piece_size;
  kivo_test::TempHome home;
  // Applied to this process so that both the in-process dispatcher and the driver, which gets
  // home.env(), use the temporary home.
  home.apply_to_this_process();
  auto work = home.documents() / "Kivo";
  fs::create_directories(work);

  std::string piece(piece_size, '\0');
  // Each byte comes from its index by a multiply and a shift, so the data is not all zeros.
  for (std::size_t i = 0; i < piece.size(); ++i)
    piece[i] = static_cast<char>((i * 2654435761u) >> 13);
  auto piece_file = home.root() / "piece.bin";
  // Saved as a file so that the driver's writes can send it as a raw body.
  kivo_test::write_file(piece_file, piece);
  auto big = work / "big.bin";
  {
    std::FILE* f = std::fopen(big.c_str(), "wb");
    for (std::uint64_t i = 0; i < pieces; ++i) std::fwrite(piece.data(), 1, piece.size(), f);
    std::fclose(f);
  }
  // One untimed read first, so the timed reads come from memory.
  shell("cat \"$0\" > /dev/null", {big.string()});  // into the page cache

  auto mbps = [&](double s) { return static_cast<double>(total) / 1e6 / s; };

  // References.
  double cat_s = seconds([&] { shell("cat \"$0\" > /dev/null", {big.string()}); });
  auto copy = home.root() / "copy.bin";
  // The sync flushes every pending write in the system, so the time includes the flush that the
  // writes are compared with.
  double cp_s = seconds([&] { shell("cp \"$0\" \"$1\" && sync", {big.string(), copy.string()}); });

  // Through the driver.
  kivo_test::KivoCall driver(home.env());
  // A first call that must answer JSON, so the driver's startup is not counted in the timings.
  check(driver.cmd("kivo_folder")["kind"] == "json", "driver start");
  double call_read_s = seconds([&] {
    for (std::uint64_t i = 0; i < pieces; ++i) {
      auto r = driver.cmd("kivo_read",
                          {{"path", "big.bin"}, {"at", i * piece_size}, {"len", piece_size}});
      // Each read asks for one piece at its offset and must return a full piece.
      check(r["len"] == piece_size, "driver read");
    }
  });
  double call_write_s = seconds([&] {
    for (std::uint64_t i = 0; i < pieces; ++i) {
      nlohmann::json headers = {{"x-kivo-path", "out.bin"},
                                {"x-kivo-at", std::to_string(i * piece_size)}};
      // Only the final piece carries x-kivo-last.
      if (i + 1 == pieces) headers["x-kivo-last"] = "1";
      auto r = driver.call(
          {{"cmd", "kivo_write"}, {"raw_file", piece_file.string()}, {"headers", headers}});
      check(r["kind"] == "json", "driver write");
    }
  });
  // The pieces written must add up to total bytes.
  check(fs::file_size(work / "out.bin") == total, "driver write size");
  // The driver is finished before the in-process app is built.
  driver.finish();

  // Straight through the dispatcher.
  framework::Builder builder;
  // The headless app routes every call to the same dispatch function.
  builder.invoke_handler(main::dispatch_command);
  framework::HeadlessApp app(std::move(builder), framework::AppContext{});
  double direct_read_s = seconds([&] {
    for (std::uint64_t i = 0; i < pieces; ++i) {
      framework::CommandCall call;
      call.name = "kivo_read";
      call.payload =
          nlohmann::json{{"path", "big.bin"}, {"at", i * piece_size}, {"len", piece_size}};
      check(dispatch(app, std::move(call)).bytes.size() == piece_size, "direct read");
    }
  });
  // Converted to Bytes once, outside the timing; each call copies it again.
  framework::Bytes body(piece.begin(), piece.end());
  double direct_write_s = seconds([&] {
    for (std::uint64_t i = 0; i < pieces; ++i) {
      framework::CommandCall call;
      call.name = "kivo_write";
      call.payload = body;  // the copy stands for the body arriving from the page
      call.headers = {{"x-kivo-path", "direct.bin"}, {"x-kivo-at", std::to_string(i * piece_size)}};
      if (i + 1 == pieces) call.headers.push_back({"x-kivo-last", "1"});
      check(dispatch(app, std::move(call)).kind == framework::CommandReply::Kind::json,
            "direct write");
    }
  });

  // /proc/loadavg ends with its own newline, so the format string has none.
  std::printf("%llu MiB in %llu pieces of 32 MiB, page cache warm, load average %s",
              static_cast<unsigned long long>(total >> 20), static_cast<unsigned long long>(pieces),
              kivo_test::read_file("/proc/loadavg").c_str());
  std::printf("read   cat > /dev/null        %8.0f MB/s\n", mbps(cat_s));
  // Each ratio is the reference time divided by the measured time, so 0.50 means half the
  // reference speed.
  std::printf("read   kivo-call kivo_read    %8.0f MB/s  %.2f x cat (target >= 0.50)\n",
              mbps(call_read_s), cat_s / call_read_s);
  std::printf("read   dispatcher kivo_read   %8.0f MB/s  %.2f x cat\n", mbps(direct_read_s),
              cat_s / direct_read_s);
  std::printf("write  cp + sync              %8.0f MB/s\n", mbps(cp_s));
  std::printf("write  kivo-call kivo_write   %8.0f MB/s  %.2f x cp+sync (target >= 0.50)\n",
              mbps(call_write_s), cp_s / call_write_s);
  std::printf("write  dispatcher kivo_write  %8.0f MB/s  %.2f x cp+sync\n", mbps(direct_write_s),
              cp_s / direct_write_s);
  return 0;
}
