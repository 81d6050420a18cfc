#include "ifcsplit/piece_output.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "ifcsplit/file_io.h"
#include "sys/file.h"
#include "sys/fs.h"
#include "sys/thread.h"

namespace kivo_desktop::ifcsplit {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view trailer = "ENDSEC;\nEND-ISO-10303-21;\n";
constexpr std::string_view part_suffix = ".part";
// The source is read in windows of whole instances, two at a time: one being read while
// the other is copied into the pieces.
constexpr std::uint64_t window_bytes = std::uint64_t{4} << 20;
// All piece buffers together; each piece gets its share, within these bounds, and no more
// than its whole text.
constexpr std::size_t piece_buffers_bytes = std::size_t{24} << 20;
constexpr std::size_t min_piece_buffer = std::size_t{4} << 10;
constexpr std::size_t max_piece_buffer = std::size_t{4} << 20;
// Up to this many pieces keep their files open; more are opened for each write.
constexpr std::size_t max_open_pieces = 512;

struct Window {
  std::uint32_t first, end;  // instances [first, end)
  std::uint64_t begin, stop;  // their bytes [begin, stop)
};

// Windows over all instances; an instance larger than a window gets one of its own.
std::vector<Window> windows_of(const StepIndex& index) {
  std::vector<Window> out;
  const auto& inst = index.instances;
  auto count = static_cast<std::uint32_t>(inst.size());
  for (std::uint32_t i = 0; i < count;) {
    std::uint64_t begin = inst[i].offset;
    // Instances do not overlap, so where they end grows with the index.
    const StepInstance* stop =
        std::partition_point(inst.begin() + i, inst.end(), [&](const StepInstance& s) {
          return std::uint64_t{s.offset} + s.length - begin <= window_bytes;
        });
    auto end = std::max(i + 1, static_cast<std::uint32_t>(stop - inst.begin()));
    out.push_back(
        Window{i, end, begin, std::uint64_t{inst[end - 1].offset} + inst[end - 1].length});
    i = end;
  }
  return out;
}

class OpenPiece {
 public:
  OpenPiece(PieceJob& job, fs::path part, std::size_t capacity)
      : job_(job), part_(std::move(part)) {
    buffer_.reserve(capacity);
  }
  PieceJob& job() { return job_; }
  std::size_t cursor = 0;  // next instance of the contents to write

  Result<void> create(std::string_view header, bool keep_open) {
    auto file = sys::File::open(part_, sys::File::Mode::create_fresh);
    if (!file) return fail(file.error());
    if (keep_open) file_.emplace(std::move(*file));
    buffer_.append(header);
    return {};
  }

  Result<void> write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > buffer_.capacity()) {
      if (auto r = flush(); !r) return r;
      if (bytes.size() >= buffer_.capacity()) return put(bytes);
    }
    buffer_.append(bytes);
    return {};
  }

  // Trailer, flush, size, close and the final name.
  Result<void> finish(const fs::path& out_dir) {
    if (auto r = write(trailer); !r) return r;
    if (auto r = flush(); !r) return r;
    auto file = opened();
    if (!file) return fail(file.error());
    auto size = (*file)->size();
    if (!size) return fail(size.error());
    if (auto r = (*file)->close(); !r) return r;
    file_.reset();
    job_.bytes = *size;
    // The rename replaces the entry of the final name, a link there too, never its target.
    return sys::replace_rename(part_, out_dir / job_.file);
  }

 private:
  Result<sys::File*> opened() {
    if (!file_) {
      // Opened for this write only; a link put there meanwhile is refused.
      auto file = sys::File::open(part_, sys::File::Mode::write_existing);
      if (!file) return fail(file.error());
      file_.emplace(std::move(*file));
      reopened_ = true;
    }
    return &*file_;
  }
  Result<void> put(std::string_view bytes) {
    auto file = opened();
    if (!file) return fail(file.error());
    auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    auto r = (*file)->write_all_at(written_, data);
    if (!r) return r;
    written_ += bytes.size();
    if (reopened_) {
      auto closed = file_->close();
      file_.reset();
      reopened_ = false;
      if (!closed) return closed;
    }
    return {};
  }
  Result<void> flush() {
    if (buffer_.empty()) return {};
    if (auto r = put(buffer_); !r) return r;
    buffer_.clear();
    return {};
  }

  PieceJob& job_;
  fs::path part_;
  std::optional<sys::File> file_;
  bool reopened_ = false;
  std::uint64_t written_ = 0;
  std::string buffer_;
};

// The first failure of any thread; the others see it and stop working.
class Failure {
 public:
  void set(std::string text) {
    std::lock_guard hold(lock_);
    if (!failed_) text_ = std::move(text);
    failed_ = true;
  }
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  const std::string& text() const { return text_; }

 private:
  std::mutex lock_;
  std::atomic<bool> failed_{false};
  std::string text_;
};

std::uint64_t text_bytes(const StepIndex& index, const PieceJob& job) {
  std::uint64_t n = index.header.size() + trailer.size();
  for (std::uint32_t i : job.contents) n += std::uint64_t{index.instances[i].length} + 1;
  return n;
}

// Pieces to threads, largest first, each to the thread with the least text so far.
std::vector<std::vector<OpenPiece*>> share_out(std::vector<OpenPiece>& pieces,
                                               const std::vector<std::uint64_t>& bytes,
                                               std::size_t threads) {
  std::vector<std::size_t> order(pieces.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return bytes[a] > bytes[b]; });
  std::vector<std::vector<OpenPiece*>> out(threads);
  std::vector<std::uint64_t> load(threads, 0);
  for (std::size_t k : order) {
    std::size_t t =
        static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    out[t].push_back(&pieces[k]);
    load[t] += bytes[k];
  }
  return out;
}

}  // namespace

Result<void> write_pieces(const PieceSources& from, std::vector<PieceJob>& jobs,
                          const fs::path& out_dir, std::size_t threads) {
  const StepIndex& index = from.index;
  std::vector<std::uint64_t> bytes(jobs.size());
  for (std::size_t k = 0; k < jobs.size(); ++k) bytes[k] = text_bytes(index, jobs[k]);
  std::size_t share = std::clamp(piece_buffers_bytes / std::max<std::size_t>(jobs.size(), 1),
                                 min_piece_buffer, max_piece_buffer);
  std::vector<OpenPiece> pieces;
  pieces.reserve(jobs.size());
  bool keep_open = jobs.size() <= max_open_pieces;
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    auto capacity = static_cast<std::size_t>(std::min<std::uint64_t>(share, bytes[k]));
    pieces.emplace_back(jobs[k], out_dir / (jobs[k].file + std::string(part_suffix)), capacity);
    if (auto r = pieces.back().create(index.header, keep_open); !r) return r;
  }

  auto source = sys::File::open(from.source, sys::File::Mode::read_through_links);
  if (!source) return fail(source.error());
  const std::vector<Window> windows = windows_of(index);
  threads = std::max<std::size_t>(threads, 1);
  std::vector<std::vector<OpenPiece*>> mine = share_out(pieces, bytes, threads);
  std::vector<char> buffers[2];
  Failure failure;
  std::atomic<bool> out_of_memory{false};
  std::barrier<> step(static_cast<std::ptrdiff_t>(threads));

  auto read_slice = [&](std::size_t w, std::size_t t) {
    const Window& win = windows[w];
    std::vector<char>& buffer = buffers[w % 2];
    std::uint64_t size = win.stop - win.begin;
    std::uint64_t lo = size * t / threads, hi = size * (t + 1) / threads;
    if (hi <= lo) return;
    auto out = std::span(reinterpret_cast<std::uint8_t*>(buffer.data()) + lo,
                         static_cast<std::size_t>(hi - lo));
    if (auto r = source->read_exact_at(win.begin + lo, out); !r) failure.set(r.error());
  };
  auto copy_window = [&](std::size_t w, std::size_t t) {
    const Window& win = windows[w];
    const char* base = buffers[w % 2].data();
    std::string filtered;
    // The window's wide relations, each cut at its references once for this thread's pieces.
    std::unordered_map<std::uint32_t, RelationText> relations;
    for (OpenPiece* piece : mine[t]) {
      const auto& contents = piece->job().contents;
      PieceMarks marks{index, from.marks, piece->job().piece, contents};
      for (; piece->cursor < contents.size() && contents[piece->cursor] < win.end;
           ++piece->cursor) {
        std::uint32_t i = contents[piece->cursor];
        const StepInstance& inst = index.instances[i];
        std::string_view text(base + (inst.offset - win.begin), inst.length);
        Result<void> r;
        if (from.kinds.has(index, i, TypeKinds::relation)) {
          filtered.clear();
          if (instance_refs(index, i).size() > wide_refs) {
            auto it = relations.find(i);
            if (it == relations.end())
              it = relations.emplace(i, RelationText(text, index, from.marks)).first;
            it->second.filter(marks, filtered);
          } else {
            filter_relation_text(text, marks, filtered);
          }
          filtered.push_back('\n');
          r = piece->write(filtered);
        } else if (r = piece->write(text); r) {
          r = piece->write("\n");
        }
        if (!r) return failure.set(r.error());
      }
    }
  };

  sys::run_in_parallel(threads, [&](std::size_t t) {
    // Window w is read in step w and copied in step w + 1.
    for (std::size_t s = 0; s <= windows.size(); ++s) {
      try {
        if (t == 0 && s < windows.size()) {
          auto& buffer = buffers[s % 2];
          std::uint64_t size = windows[s].stop - windows[s].begin;
          if (buffer.size() < size) buffer.resize(static_cast<std::size_t>(size));
        }
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      }
      step.arrive_and_wait();  // the buffer for window s is there
      try {
        if (!failure.failed() && !out_of_memory) {
          if (s < windows.size()) read_slice(s, t);
          if (s > 0) copy_window(s - 1, t);
        }
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      }
      step.arrive_and_wait();
    }
  });
  if (out_of_memory) throw std::bad_alloc();
  if (failure.failed()) return fail(failure.text());

  // Finished in piece order, as the files were created.
  for (OpenPiece& piece : pieces)
    if (auto r = piece.finish(out_dir); !r) return r;
  return {};
}

}  // namespace kivo_desktop::ifcsplit
