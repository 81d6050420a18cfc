// The download thread against a misbehaving local HTTP server.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

#include "aiget/archives.h"
#include "aiget/digest.h"
#include "aiget/download.h"
#include "aiget/pack_files.h"
#include "aiget/pack_server.h"
#include "aiget/unpack.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace kivo_desktop::ai {
namespace {

namespace fs = std::filesystem;
using kivo_test::payload;
using namespace std::chrono_literals;
using kivo_test::Route;

// Same digest as the pack uses; n receives the length but is not read.
std::string sha256_hex(std::string_view bytes) {
  Sha256 d{};
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d.data(), &n, EVP_sha256(), nullptr);
  return digest_hex(d);
}

// Get holds the shared state, such as progress, the handoff lock, the resume flag, the error and
// the running flag, which every job built here shares with the test.
class Download : public testing::Test {
 protected:
  kivo_test::TempHome home;
  kivo_test::PackServer server;
  fs::path folder = home.root() / "ai";
  Get get;
  // A one-millisecond tick keeps the thread's waits short.
  DownloadTiming timing{.tick = 1ms};

  // Each job gets the same shared handles, so the test sees what the thread writes.
  DownloadJob job(std::vector<PackItem> items) {
    return DownloadJob{std::move(items), folder,    get.progress, get.handoff,
                       get.resume,       get.error, get.running,  timing};
  }
  // The thread body to its end, as "start" runs it.
  void run(std::vector<PackItem> items) {
    // running is set before the call, as start does, and download_pack must clear it before
    // returning.
    get.running->store(true);
    download_pack(job(std::move(items)));
    EXPECT_FALSE(get.running->load());
  }
  std::thread start(std::vector<PackItem> items) {
    get.running->store(true);
    // The job is built before the thread starts and moved into it; the caller must join.
    return std::thread([j = job(std::move(items))]() mutable { download_pack(std::move(j)); });
  }
  std::string error() {
    // The error text is read under its lock because the thread writes it.
    std::lock_guard lock(get.error->lock);
    return get.error->text;
  }
  // An item served at /<name> with its mirror at /mirror/<name>; the mirror route is unset.
  PackItem item(const std::string& name, const std::string& body, Route route = {}) {
    route.body = body;
    server.set("/" + name, route);
    return PackItem{
        {server.url("/" + name), server.url("/mirror/" + name)}, name, sha256_hex(body)};
  }
  // Only GET paths, in the order the server received them.
  std::vector<std::string> get_paths() {
    std::vector<std::string> out;
    for (auto& r : server.requests()) {
      if (r.method == "GET") out.push_back(r.path);
    }
    return out;
  }
};

TEST_F(Download, FetchesEnginePackAndModelFiles) {
  std::string engine = kivo_test::archive_bytes(
      kivo_test::ArchiveKind::tar_gz,
      {{"llama-b1/llama-server", "#!/bin/sh\n"}, {"llama-b1/libggml.so", "L"}});
  std::string model = payload(), mmproj = payload(70'000, 2);
  auto items = std::vector{item("engine.zip", engine), item("model.gguf", model),
                           item("mmproj.gguf", mmproj)};
  run(items);
  EXPECT_EQ(error(), "");
  std::string name = engine_folder_name(items[0].sha256);
  EXPECT_EQ(kivo_test::read_file(folder / "engine.ok"), name);
  EXPECT_EQ(kivo_test::read_file(folder / name / "llama-server"), "#!/bin/sh\n");
  EXPECT_EQ(kivo_test::read_file(folder / "model.gguf"), model);
  EXPECT_EQ(kivo_test::read_file(folder / "mmproj.gguf"), mmproj);
  for (auto& e : fs::directory_iterator(folder))
    EXPECT_NE(e.path().extension(), ".part") << e.path();
  // The total is the sum of the sizes the HEAD requests reported.
  EXPECT_EQ(get.progress->total.load(), engine.size() + model.size() + mmproj.size());
  // Every size is asked before the first body.
  auto seen = server.requests();
  // Three HEAD requests, then three GETs.
  ASSERT_EQ(seen.size(), 6u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[i].method, "HEAD");
  // Items in place are asked for their size again, but not fetched.
  run(items);
  EXPECT_EQ(error(), "");
  // The second run adds only three HEAD requests, giving 9.
  EXPECT_EQ(server.requests().size(), 9u);
}

struct ProbeCase {
  const char* what;
  Route own, mirror;
  const char* error;
};
// Lets the test runner show the case's name instead of its bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.what; }

class Probe : public Download, public testing::WithParamInterface<ProbeCase> {};

TEST_P(Probe, EndsRunWithLastFailure) {
  // A failed size request ends the run before any GET and leaves no part file; the error is from
  // the last address asked.
  const auto& c = GetParam();
  auto model = item("model.gguf", payload(1000), c.own);
  Route mirror = c.mirror;
  mirror.body = payload(1000);
  server.set("/mirror/model.gguf", mirror);
  run({model});
  EXPECT_EQ(error(), c.error);
  EXPECT_TRUE(get_paths().empty());
  EXPECT_FALSE(fs::exists(part_path(folder, "model.gguf")));
}

// A HEAD answer with the given status and either a Content-Length value or no Content-Length
// header at all.
Route head(int status, std::optional<std::string> length = std::nullopt, bool absent = false) {
  Route r;
  r.head_status = status;
  r.head_length = std::move(length);
  r.head_length_absent = absent;
  return r;
}

// The own address is asked first and the mirror second, so the mirror's failure is reported.
// 12884901889 is 12 × 1073741824 + 1, one byte over 12 GiB, and that case ends with "bad size"
// although the mirror answered 404.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Probe,
    testing::Values(
        ProbeCase{"both not found", head(404), head(404), "not found (404)"},
        ProbeCase{"last failure wins", head(500), head(200, {}, true), "no size"},
        ProbeCase{"no Content-Length", head(200, {}, true), head(200, {}, true), "no size"},
        ProbeCase{"zero", head(200, "0"), head(200, "0"), "no size"},
        ProbeCase{"not a number", head(200, "12x"), head(200, "+"), "no size"},
        ProbeCase{"too big for 64 bits", head(200, "99999999999999999999"), head(404),
                  "not found (404)"},
        ProbeCase{"non-ASCII byte", head(200, "1\xb2"), head(200, "-1"), "no size"},
        ProbeCase{"more than 12 GiB", head(200, "12884901889"), head(404), "bad size"}));

TEST_F(Download, ProbeWithoutAddressOrServer) {
  // An item with no addresses fails with "no address"; port 1 refuses, giving some other
  // connection error.
  run({PackItem{{}, "model.gguf", "00"}});
  EXPECT_EQ(error(), "no address");
  run({PackItem{{"http://127.0.0.1:1/x"}, "model.gguf", "00"}});
  EXPECT_NE(error(), "");
  EXPECT_NE(error(), "no address");
  // An item already in place whose size cannot be asked still ends the run.
  kivo_test::write_file(folder / "model.gguf", "x");
  run({item("model.gguf", "x", head(404))});
  EXPECT_EQ(error(), "not found (404)");
}

TEST_F(Download, AnswersOfTheWrongLengthCountAsFailures) {
  // Both addresses announce 1000 bytes. Without counting, the thread would ask again at once,
  // forever; a run that asks more than five times is paused so the test can end.
  struct Case {
    const char* what;
    std::string body;
    const char* error;
  } cases[] = {
      {"empty bodies", "", "no data"},
      {"bodies longer than the size", payload(3000), "too much data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    // The server keeps its request log across cases, so only GETs after this count belong to this
    // case.
    auto before = get_paths().size();
    auto model = item("model.gguf", c.body, head(200, "1000"));
    server.set("/mirror/model.gguf", [&] {
      Route r = head(200, "1000");
      r.body = c.body;
      return r;
    }());
    auto thread = start({model});
    // Ends when the run stops or more than five GETs are seen; pausing then stops a runaway thread
    // so join returns.
    kivo_test::wait_for([&] { return !get.running->load() || get_paths().size() > before + 5; },
                        30s);
    bool ended = !get.running->load();
    get.progress->paused = true;
    thread.join();
    get.progress->paused = false;
    EXPECT_TRUE(ended);
    EXPECT_EQ(error(), c.error);
    auto paths = get_paths();
    // Five GETs alternating own, mirror, own, mirror, own, then the error; the part file ends
    // empty or absent and no file is made.
    EXPECT_EQ(
        std::vector<std::string>(paths.begin() + static_cast<std::ptrdiff_t>(before), paths.end()),
        (std::vector<std::string>{"/model.gguf", "/mirror/model.gguf", "/model.gguf",
                                  "/mirror/model.gguf", "/model.gguf"}));
    EXPECT_EQ(file_length(part_path(folder, "model.gguf")).value_or(0), 0u);
    EXPECT_FALSE(fs::exists(folder / "model.gguf"));
  }
}

// A real exchange whose receiver throws: the exception ends it as its error instead of
// unwinding through libcurl.
TEST_F(Download, WhatAReceiverThrowsIsTheExchangesError) {
  // Registers the model route; the item itself is not used.
  item("model.gguf", payload());
  struct Throwing final : net::BodyReceiver {
    std::function<void()> thrower;
    int pieces = 0;
    bool begin(const net::Head&) override { return true; }
    // Throws on the second piece, so a count of 2 shows the exchange stopped right after the
    // throw.
    bool data(const char*, std::size_t) override {
      if (++pieces == 2) thrower();
      return true;
    }
  };
  struct Case {
    std::function<void()> thrower;
    const char* error;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, "out of memory"},
      {[] { throw std::runtime_error("disk"); }, "the download could not be received"},
  };
  for (const auto& c : cases) {
    auto client = net::HttpClient::make(timing.http);
    ASSERT_TRUE(client);
    Throwing receiver;
    receiver.thrower = c.thrower;
    // Starts as a failure so the assignment inside the no-throw check must replace it.
    Result<net::BodyEnd> r = fail("not run");
    EXPECT_NO_THROW(r = client->get(server.url("/model.gguf"), 0, receiver));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(receiver.pieces, 2);
  }
}

TEST_F(Download, ResumesPartFileWithRange) {
  std::string body = payload();
  auto model = item("model.gguf", body);
  fs::create_directories(folder);
  // A kept part of 123,456 bytes must be resumed with a Range from that offset, and the server
  // sends only the rest.
  kivo_test::write_file(part_path(folder, "model.gguf"), body.substr(0, 123'456));
  run({model});
  EXPECT_EQ(error(), "");
  EXPECT_EQ(kivo_test::read_file(folder / "model.gguf"), body);
  auto gets = server.requests("GET", "/model.gguf");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].range, "bytes=123456-");
  EXPECT_EQ(server.body_bytes_sent(), body.size() - 123'456);
}

// The digest is taken while the bytes arrive, over the kept part first: a damaged kept part
// is found although every byte that came in this run was right.
TEST_F(Download, ResumedDamagedPartIsFound) {
  std::string body = payload();
  auto model = item("model.gguf", body);
  fs::create_directories(folder);
  std::string kept = body.substr(0, 123'456);
  // Flips one bit at byte 1000 of the kept part; the digest covers the kept bytes, so the run
  // fails although the new bytes are right.
  kept[1000] ^= 1;
  kivo_test::write_file(part_path(folder, "model.gguf"), kept);
  run({model});
  EXPECT_EQ(error(), "damaged file");
  // The damaged part and any finished file are both removed.
  EXPECT_FALSE(fs::exists(part_path(folder, "model.gguf")));
  EXPECT_FALSE(fs::exists(folder / "model.gguf"));
  EXPECT_EQ(server.requests("GET", "/model.gguf").at(0).range, "bytes=123456-");
}

TEST_F(Download, RecoversFromServerMisbehaviour) {
  struct Case {
    const char* what;
    Route route;
    std::size_t part;  // bytes of the part file before the run
    std::vector<std::string> ranges;
  };
  Route ignore_range;
  // The server ignores Range and sends the whole body, so the kept 5,000 bytes must be replaced,
  // not appended to.
  ignore_range.honour_range = false;
  Route drop;
  // One connection drop after 100,000 bytes: the next GET resumes from there.
  drop.drops = 1;
  drop.drop_after = 100'000;
  Route stall;
  // One stall after 50,000 bytes: with stall_seconds set to 1 below, the stall is given up after a
  // second and resumed from there.
  stall.stalls = 1;
  stall.stall_after = 50'000;
  Route redirect;
  redirect.redirect = "/elsewhere";
  std::string body = payload();
  Case cases[] = {
      {"Range ignored: the part starts again", ignore_range, 5'000, {"bytes=5000-"}},
      {"connection dropped mid-body", drop, 0, {"", "bytes=100000-"}},
      {"stalled body", stall, 0, {"", "bytes=50000-"}},
      {"part longer than the file", {}, body.size() + 10, {""}},
      {"part of the right size needs no request", {}, body.size(), {}},
      {"redirect", redirect, 0, {}},
  };
  // Keeps the stall case to about a second.
  timing.http.stall_seconds = 1;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    auto model = item("model.gguf", body, c.route);
    Route elsewhere;
    elsewhere.body = body;
    server.set("/elsewhere", elsewhere);
    if (c.part) {
      // Parts longer than the body are the body followed by 10 'x' bytes.
      std::string part =
          body.size() >= c.part ? body.substr(0, c.part) : body + std::string(10, 'x');
      kivo_test::write_file(part_path(folder, "model.gguf"), part);
    }
    auto before = server.requests("GET", "/model.gguf").size();
    run({model});
    EXPECT_EQ(error(), "");
    EXPECT_EQ(kivo_test::read_file(folder / "model.gguf"), body);
    EXPECT_FALSE(fs::exists(part_path(folder, "model.gguf")));
    auto gets = server.requests("GET", "/model.gguf");
    std::vector<std::string> ranges;
    for (auto i = before; i < gets.size(); ++i) ranges.push_back(gets[i].range);
    // Ranges are not compared for the redirect case; its body comes from /elsewhere.
    if (c.route.redirect.empty()) {
      EXPECT_EQ(ranges, c.ranges);
    }
  }
  // Only the redirect case ever asks /elsewhere.
  EXPECT_EQ(server.requests("GET", "/elsewhere").size(), 1u);
}

TEST_F(Download, AlternatesAddressesAndGivesUpAfterFiveFailures) {
  Route broken;
  broken.get_status = 500;
  // The own address fails the size request with 404, while the mirror answers it, so the mirror is
  // tried first.
  auto model = item("model.gguf", payload(1000), [] {
    Route r;
    r.head_status = 404;
    r.get_status = 500;
    return r;
  }());
  broken.body = payload(1000);
  server.set("/mirror/model.gguf", broken);
  run({model});
  // Five GETs alternating between the addresses, all 500, then the run ends with the last one's
  // error.
  EXPECT_EQ(error(), "not found (500)");
  // The mirror answered the size, so it is tried first.
  EXPECT_EQ(get_paths(),
            (std::vector<std::string>{"/mirror/model.gguf", "/model.gguf", "/mirror/model.gguf",
                                      "/model.gguf", "/mirror/model.gguf"}));
}

TEST_F(Download, SwitchesToMirrorWhenOwnAddressFails) {
  std::string body = payload();
  Route own;
  own.get_status = 500;
  auto model = item("model.gguf", body, own);
  Route mirror;
  mirror.body = body;
  server.set("/mirror/model.gguf", mirror);
  run({model});
  EXPECT_EQ(error(), "");
  // One failed GET at the own address, then one at the mirror that succeeds.
  EXPECT_EQ(get_paths(), (std::vector<std::string>{"/model.gguf", "/mirror/model.gguf"}));
  EXPECT_EQ(kivo_test::read_file(folder / "model.gguf"), body);
}

TEST_F(Download, DamagedFileIsDeletedAndDoneDrops) {
  std::string mmproj = payload(5000, 3);
  auto first = item("mmproj.gguf", mmproj);
  auto model = item("model.gguf", payload());
  // The second item's digest cannot match its body.
  model.sha256 = sha256_hex("something else");
  run({first, model});
  EXPECT_EQ(error(), "damaged file");
  EXPECT_FALSE(fs::exists(part_path(folder, "model.gguf")));
  EXPECT_FALSE(fs::exists(folder / "model.gguf"));
  // done falls back to the first item's size once the damaged file is deleted.
  EXPECT_EQ(get.progress->done.load(), mmproj.size());
}

TEST_F(Download, DigestIgnoresLetterCase) {
  std::string body = payload(4000);
  auto model = item("model.gguf", body);
  // An uppercase digest must still match the computed lowercase one.
  for (auto& c : model.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  run({model});
  EXPECT_EQ(error(), "");
  EXPECT_TRUE(fs::exists(folder / "model.gguf"));
}

TEST_F(Download, FailedUnpackKeepsPartAndEngineMarker) {
  // The archive holds no llama-server, so unpacking fails.
  std::string engine = kivo_test::archive_bytes(kivo_test::ArchiveKind::zip, {{"libggml.so", "L"}});
  fs::create_directories(folder);
  kivo_test::write_file(folder / "engine.ok", "e-000000000000");
  run({item("engine.zip", engine)});
  EXPECT_EQ(error(), "no engine in the pack");
  // The earlier engine.ok stays as it was, and the part keeps the whole archive.
  EXPECT_EQ(kivo_test::read_file(folder / "engine.ok"), "e-000000000000");
  EXPECT_EQ(kivo_test::read_file(part_path(folder, "engine.zip")), engine);
}

Route slow_body() {
  Route r;
  // 4096-byte pieces every 2 ms.
  r.piece = 4096;
  r.pace = 2ms;
  return r;
}

TEST_F(Download, PauseDuringBodyKeepsPartFile) {
  // 2,000,000 bytes at that pace take about 1 s, so a pause after 20,000 bytes lands mid-body.
  std::string body = payload(2'000'000);
  auto thread = start({item("model.gguf", body, slow_body())});
  ASSERT_TRUE(kivo_test::wait_for(
      [&] { return file_length(part_path(folder, "model.gguf")).value_or(0) > 20'000; }, 20s));
  get.progress->paused = true;
  ASSERT_TRUE(kivo_test::wait_for([&] { return !get.running->load(); }, 30s));
  thread.join();
  EXPECT_EQ(error(), "");
  auto held = file_length(part_path(folder, "model.gguf")).value_or(0);
  EXPECT_GT(held, 20'000u);
  EXPECT_LT(held, body.size());
  // done equals the bytes kept, and the part stays shorter than the body with no finished file.
  EXPECT_EQ(get.progress->done.load(), held);
  EXPECT_FALSE(fs::exists(folder / "model.gguf"));
}

TEST_F(Download, PauseDuringWaitEndsRunWithinTicks) {
  // The wait after the failure (20 ticks) is longer than the deadline below; one tick is not.
  timing.tick = 2s;
  Route broken;
  broken.get_status = 500;
  auto thread = start({item("model.gguf", payload(1000), broken)});
  // Pauses once the first GET has failed, during the wait before the next attempt.
  ASSERT_TRUE(kivo_test::wait_for([&] { return get_paths().size() == 1; }, 30s));
  get.progress->paused = true;
  ASSERT_TRUE(kivo_test::wait_for([&] { return !get.running->load(); }, 30s))
      << "waited out the 40 s";
  thread.join();
  EXPECT_EQ(error(), "");
  // No second GET: the pause ended the wait.
  EXPECT_EQ(get_paths().size(), 1u);
}

TEST_F(Download, StartWhileStoppingRunsAgain) {
  std::string body = payload(1'000'000);
  auto thread = start({item("model.gguf", body, slow_body())});
  ASSERT_TRUE(kivo_test::wait_for(
      [&] { return file_length(part_path(folder, "model.gguf")).value_or(0) > 0; }, 20s));
  {
    // What "pause" and then "start" do, before the thread has seen the pause.
    std::lock_guard lock(*get.handoff);
    // Pause and resume are set together under the handoff lock, before the thread sees the pause.
    get.progress->paused = true;
    get.resume->store(true);
  }
  ASSERT_TRUE(kivo_test::wait_for([&] { return !get.running->load(); }, 60s));
  thread.join();
  EXPECT_EQ(error(), "");
  // The thread clears both flags and runs again, so it ends with the file complete.
  EXPECT_FALSE(get.progress->paused.load());
  EXPECT_FALSE(get.resume->load());
  EXPECT_EQ(kivo_test::read_file(folder / "model.gguf"), body);
  // The new run asked for the size again and went on from the part file.
  EXPECT_EQ(server.requests("HEAD", "/model.gguf").size(), 2u);
  auto gets = server.requests("GET", "/model.gguf");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_NE(gets[1].range, "");
}

}  // namespace
}  // namespace kivo_desktop::ai
