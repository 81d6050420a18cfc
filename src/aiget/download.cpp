#include "aiget/download.h"

#include <charconv>
#include <thread>

#include "aiget/digest.h"
#include "aiget/pack_files.h"
#include "aiget/unpack.h"
#include "base/text.h"
#include "sys/file.h"
#include "sys/os_error.h"
#include "sys/replace_file.h"
#ifdef KIVO_TEST_HOOKS
#include "framework/test_options.h"
#endif

namespace kivo_desktop::ai {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t max_pack_bytes = 12'884'901'888;  // 12 GiB
constexpr int failure_limit = 5;
constexpr int ticks_per_failure = 20;

// How a run ended. "paused" is no failure and is never stored as one.
struct RunEnd {
  enum class How { finished, paused, failed };
  How how;
  std::string text;
  static RunEnd finished() { return {How::finished, {}}; }
  static RunEnd paused() { return {How::paused, {}}; }
  static RunEnd failed(std::string t) { return {How::failed, std::move(t)}; }
};

// A usable Content-Length: visible ASCII, an optional "+", decimal digits, fits 64 bits, not 0.
std::optional<std::uint64_t> usable_length(std::string_view v) {
  for (char c : v) {
    auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return std::nullopt;
  }
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || n == 0) return std::nullopt;
  return n;
}

// Copies one answer's body into the part file, publishing progress and watching `paused`.
// A body that would make the part longer than the probed size is stopped.
class PartWriter final : public net::BodyReceiver {
 public:
  PartWriter(fs::path part, std::uint64_t held, std::uint64_t size, std::uint64_t base,
             PackProgress& progress, StreamSha256& digest)
      : part_(std::move(part)),
        held_(held),
        size_(size),
        base_(base),
        progress_(progress),
        digest_(digest) {}

  bool begin(const net::Head& head) override {
    long status = head.status;
    if (status != 200 && status != 206) return stop(fmt("not found ({})", status));
    bool fresh = held_ == 0 || status == 200;
    using Mode = sys::File::Mode;
    auto file = sys::File::open(part_, fresh ? Mode::create_truncate : Mode::write_existing);
    if (!file) return stop(file.error());
    file_ = std::move(*file);
    written_ = fresh ? 0 : held_;
    start_ = written_;
    // The digest goes along with the part file: over the kept part first after a resume.
    if (digest_.covered() != written_ || fresh) {
      if (auto r = digest_.restart(part_, written_); !r) return stop(r.error());
    }
    return !pause_asked();
  }

  bool data(const char* bytes, std::size_t n) override {
    if (n > size_ - written_) {
      too_long_ = true;
      return stop("too much data");
    }
    // Each received piece goes to disk as one write, after what the part holds.
    auto put = file_->write_all_at(written_, {reinterpret_cast<const std::uint8_t*>(bytes), n});
    if (!put) return stop(put.error());
    digest_.update(bytes, n);
    written_ += n;
    progress_.done = base_ + written_;
    return !pause_asked();
  }

  // Closes the part file; a failure to close is the attempt's failure unless it had one.
  void close() {
    if (!file_) return;
    auto closed = file_->close();
    file_.reset();
    if (!closed && !failure_) failure_ = closed.error();
  }

  bool paused() const { return paused_; }
  const std::optional<std::string>& failure() const { return failure_; }
  // Drops what a too long body added, so that it counts as an attempt without progress.
  void undo_too_long() {
    if (!too_long_) return;
    std::error_code ec;
    fs::resize_file(part_, start_, ec);
  }

 private:
  bool stop(std::string text) {
    failure_ = std::move(text);
    return false;
  }
  bool pause_asked() {
    paused_ = progress_.paused.load();
    return paused_;
  }

  fs::path part_;
  std::uint64_t held_, size_, base_;
  PackProgress& progress_;
  StreamSha256& digest_;
  std::optional<sys::File> file_;
  std::uint64_t written_ = 0;
  std::uint64_t start_ = 0;  // the part's length when this body began
  bool paused_ = false;
  bool too_long_ = false;
  std::optional<std::string> failure_;
};

class Run {
 public:
  explicit Run(DownloadJob& job) : job_(job), progress_(*job.progress) {}

  RunEnd go() {
    std::error_code ec;
    fs::create_directories(job_.folder, ec);
    if (ec) return RunEnd::failed(sys::os_error_text(ec));
    auto client = net::HttpClient::make(job_.timing.http);
    if (!client) return RunEnd::failed(client.error());
    client_ = std::move(*client);

    if (auto probe = probe_sizes(); !probe) return RunEnd::failed(probe.error());
    std::uint64_t total = 0;
    for (auto s : sizes_) {
      if (s > max_pack_bytes - total) return RunEnd::failed("bad size");
      total += s;
    }
    if (total == 0) return RunEnd::failed("bad size");
    progress_.total = total;
    std::uint64_t held = 0;
    for (std::size_t i = 0; i < job_.items.size(); ++i)
      held += bytes_done(job_.folder, job_.items, sizes_, i);
    progress_.done = held;

    for (std::size_t i = 0; i < job_.items.size(); ++i) {
      if (pack_item_present(job_.folder, job_.items[i])) {
        // A crash after the engine's unpacking and before its archive's removal leaves the archive.
        fs::remove(part_path(job_.folder, job_.items[i].name), ec);
        continue;
      }
      std::uint64_t base = 0;
      for (std::size_t j = 0; j < job_.items.size(); ++j) {
        if (j != i) base += bytes_done(job_.folder, job_.items, sizes_, j);
      }
      if (progress_.paused) return RunEnd::paused();
      RunEnd end = fetch(i, base);
      if (end.how != RunEnd::How::finished) return end;
    }
    return RunEnd::finished();
  }

 private:
  // HEAD for every item, in order; the first address that gives a size wins.
  Result<void> probe_sizes() {
    for (const auto& item : job_.items) {
      std::string last = "no address";
      std::optional<std::size_t> winner;
      for (std::size_t a = 0; a < item.urls.size() && !winner; ++a) {
        auto answer = client_->head(item.urls[a]);
        if (!answer) {
          last = answer.error();
        } else if (answer->status < 200 || answer->status > 299) {
          last = fmt("not found ({})", answer->status);
        } else if (auto n = answer->content_length ? usable_length(*answer->content_length)
                                                   : std::nullopt) {
          sizes_.push_back(*n);
          winner = a;
        } else {
          last = "no size";
        }
      }
      if (!winner) return fail(last);
      std::vector<std::string> order{item.urls[*winner]};
      for (const auto& u : item.urls) {
        if (u != order.front()) order.push_back(u);
      }
      addresses_.push_back(std::move(order));
    }
    return {};
  }

  // Waits 20 x max(failures, 1) ticks; "paused" ends the wait.
  bool wait_after_failure(int failures) {
    int ticks = ticks_per_failure * std::max(failures, 1);
    for (int t = 0; t < ticks; ++t) {
      if (progress_.paused) return false;
      std::this_thread::sleep_for(job_.timing.tick);
    }
    return !progress_.paused;
  }

  RunEnd fetch(std::size_t i, std::uint64_t base) {
    const PackItem& item = job_.items[i];
    const auto& urls = addresses_[i];
    const std::uint64_t size = sizes_[i];
    const fs::path part = part_path(job_.folder, item.name);
    int failures = 0;
    std::size_t address = 0;
    StreamSha256 digest;
    while (true) {
      std::uint64_t held = file_length(part).value_or(0);
      if (held > size) {
        std::error_code ec;
        fs::remove(part, ec);
        held = 0;
      }
      progress_.done = base + held;
      if (held == size) break;

      PartWriter writer(part, held, size, base, progress_, digest);
      auto body = client_->get(urls[address % urls.size()], held, writer);
      writer.close();
      writer.undo_too_long();
      if (writer.paused()) return RunEnd::paused();
      std::optional<std::string> failure;
      if (!body)
        failure = body.error();
      else if (writer.failure())
        failure = writer.failure();
      std::uint64_t now = file_length(part).value_or(0);
      // A complete answer that added nothing would otherwise be asked again at once, forever.
      if (!failure && now <= held && now < size) failure = "no data";
      if (!failure) {
        failures = 0;
        if (progress_.paused) return RunEnd::paused();
        continue;
      }
      if (now > held) {
        failures = 0;
      } else {
        ++failures;
        ++address;
      }
      if (failures >= failure_limit) return RunEnd::failed(*failure);
      if (!wait_after_failure(failures)) return RunEnd::paused();
    }
    return finish(item, part, base, digest);
  }

  RunEnd finish(const PackItem& item, const fs::path& part, std::uint64_t base,
                StreamSha256& stream) {
    // The digest of the bytes as they were written, unless the part was whole already.
    auto digest = stream.covered() == file_length(part).value_or(0) && stream.covered() > 0
                      ? Result<Sha256>(stream.finish())
                      : file_sha256(part);
    if (!digest) return RunEnd::failed(digest.error());
    std::error_code ec;
    if (!same_digest(digest_hex(*digest), item.sha256)) {
      fs::remove(part, ec);
      progress_.done = base;
      return RunEnd::failed("damaged file");
    }
    if (item.name == engine_item_name) {
      std::string name = engine_folder_name(item.sha256);
      if (auto r = unpack_engine_zip(part, job_.folder / name); !r)
        return RunEnd::failed(r.error());
      // Replaced as one step: a crash leaves the earlier engine's name or this one, never less.
      if (auto r = sys::replace_file_contents(job_.folder / engine_marker_file, name); !r)
        return RunEnd::failed(r.error());
      fs::remove(part, ec);
      return RunEnd::finished();
    }
    fs::path target = job_.folder / item.name;
    fs::remove(target, ec);
    fs::rename(part, target, ec);
    if (ec) return RunEnd::failed(sys::os_error_text(ec));
    return RunEnd::finished();
  }

  DownloadJob& job_;
  PackProgress& progress_;
  std::optional<net::HttpClient> client_;
  std::vector<std::uint64_t> sizes_;
  std::vector<std::vector<std::string>> addresses_;
};

}  // namespace

net::HttpSettings pack_http_settings() {
  net::HttpSettings s;
  s.connect_seconds = 30;
  s.stall_seconds = 60;
  s.max_redirects = 10;
  s.receive_buffer = 262'144;
  s.schemes = net::Schemes::http_and_https;
  s.out_of_memory_text = "out of memory";
  s.receive_failed_text = "the download could not be received";
  return s;
}

DownloadTiming download_timing([[maybe_unused]] const framework::App& app) {
  DownloadTiming t;
#ifdef KIVO_TEST_HOOKS
  if (auto ms = framework::test_option_number(app, "pack-tick-ms", 1))
    t.tick = std::chrono::milliseconds(*ms);
  if (auto s = framework::test_option_number(app, "pack-stall-seconds", 1))
    t.http.stall_seconds = *s;
#endif
  return t;
}

void download_pack(DownloadJob job) {
  while (true) {
    RunEnd end = Run(job).go();
    std::unique_lock handoff(*job.handoff);
    if (end.how == RunEnd::How::paused) {
      if (job.resume->exchange(false)) {
        // A "start" came while this run was stopping: go again with the same job.
        job.progress->paused = false;
        continue;
      }
      job.running->store(false);
      return;
    }
    if (end.how == RunEnd::How::failed) {
      std::lock_guard lock(job.error->lock);
      job.error->text = end.text;
    }
    job.resume->store(false);
    job.running->store(false);
    return;
  }
}

}  // namespace kivo_desktop::ai
