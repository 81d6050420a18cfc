#include "ifcsplit/step_index.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "ifcsplit/file_io.h"
#include "ifcsplit/step_scanner.h"
#include "sys/encoding.h"
#include "sys/file.h"
#include "sys/thread.h"

namespace kivo_desktop::ifcsplit {

namespace {

// Ids up to this many table entries per instance (or up to 2^20) get a dense table.
constexpr std::uint64_t dense_entries_per_instance = 4;
constexpr std::uint64_t dense_minimum = std::uint64_t{1} << 20;
// The header is read line by line; it holds at most 1 MiB.
constexpr std::size_t header_buffer_size = std::size_t{64} << 10;

// Whether this header line is the "DATA;" line that ends the header.
bool ends_header(std::string_view raw_line) {
  std::string line = sys::utf8_lossy(raw_line);
  std::string_view both = sys::trim_white_space(std::string_view(line));
  if (both.size() == 5) {
    std::string upper(both);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper == "DATA;") return true;
  }
  return both.ends_with("DATA;");
}

Result<std::string> read_header(BufferedReader& reader) {
  std::string header;
  for (;;) {
    std::size_t line_start = header.size();
    bool line_ended = false;
    while (!line_ended) {
      auto span = reader.peek();
      if (!span) return fail(span.error());
      if (span->empty()) break;
      const char* lf = static_cast<const char*>(std::memchr(span->data(), '\n', span->size()));
      std::size_t take = lf ? static_cast<std::size_t>(lf - span->data()) + 1 : span->size();
      // Past the limit the line can only fail, so stop reading it.
      if (header.size() + take > max_header_bytes) return fail(std::string(header_too_long_text));
      header.append(span->data(), take);
      reader.consume(take);
      line_ended = lf != nullptr;
    }
    if (header.size() == line_start) return fail(std::string(no_data_text));
    if (ends_header(std::string_view(header).substr(line_start))) break;
  }
  std::string decoded = sys::utf8_lossy(header);
  if (!sys::trim_white_space(std::string_view(decoded)).starts_with("ISO-10303-21"))
    return fail(std::string(not_ifc_text));
  return header;
}

// Where the DATA section's bytes come from: the file, read into the caller's buffer, or memory.
class DataSource {
 public:
  explicit DataSource(const sys::File& file, std::uint64_t size) : file_(&file), size_(size) {}
  explicit DataSource(std::string_view memory) : memory_(memory), size_(memory.size()) {}

  std::uint64_t size() const { return size_; }
  // Up to n bytes from offset; fewer only at the end.
  Result<std::span<const char>> read(std::uint64_t offset, std::size_t n,
                                     std::vector<char>& buffer) const {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - std::min(offset, size_)));
    if (!file_) return std::span<const char>(memory_.data() + offset, n);
    if (buffer.size() < n) buffer.resize(n);
    auto got = file_->read_at(offset, std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), n));
    if (!got) return fail(got.error());
    return std::span<const char>(buffer.data(), *got);
  }

 private:
  const sys::File* file_ = nullptr;
  std::string_view memory_;
  std::uint64_t size_ = 0;
};

// Bytes are read and scanned in blocks that stay in the processor's caches.
constexpr std::size_t block_bytes = std::size_t{1} << 20;

struct RangeScan {
  bool empty = false;
  std::uint64_t start = 0, end = 0;
};

class RangeWorker {
 public:
  RangeWorker(const DataSource& source, std::size_t block, MaskLevel masks)
      : source_(source), block_(block), scanner_(out_, masks) {}

  // Scans [from, to), or less when the scanner fails (its error says why).
  Result<void> feed(std::uint64_t from, std::uint64_t to) {
    while (from < to) {
      auto bytes = source_.read(
          from, static_cast<std::size_t>(std::min<std::uint64_t>(block_, to - from)), buffer_);
      if (!bytes) return fail(bytes.error());
      if (bytes->empty()) break;
      if (!scanner_.feed(bytes->data(), bytes->size(), from)) break;
      from += bytes->size();
    }
    return {};
  }

  // Scans the range whose nominal bytes are [begin, begin + range), as if the machine were
  // outside any instance at its start: from the first place a range may start found in
  // those bytes (else the range is empty), to where the next range that is not empty starts.
  Result<RangeScan> scan(bool first_range, std::uint64_t begin, std::uint64_t range) {
    scanner_.restart(ScanState{});
    std::uint64_t next = std::min(begin + range, source_.size());
    RangeScan r;
    r.start = begin;
    if (!first_range) {
      auto start = find_start(begin, next, nullptr);
      if (!start) return fail(start.error());
      if (*start >= next) return RangeScan{true, next, next};
      r.start = *start;
    }
    if (auto f = feed(r.start, next); !f) return fail(f.error());
    // Each later range is searched on its own, as its own worker searches it.
    r.end = next;
    while (r.end < source_.size() && out_.error.empty()) {
      std::uint64_t to = std::min(r.end + range, source_.size());
      auto end = find_start(r.end, to, &scanner_);
      if (!end) return fail(end.error());
      r.end = *end;
      if (r.end < to) break;
    }
    return r;
  }

  // Scans [from, to) again from the state that the bytes before it left.
  Result<void> rescan(const ScanState& state, std::uint64_t from, std::uint64_t to) {
    scanner_.restart(state);
    return feed(from, to);
  }

  RangeIndex& out() { return out_; }
  const ScanState& state() const { return scanner_.state(); }

 private:
  // The first place a range may start in [from, to), or to; the bytes before it go to the
  // scanner when there is one.
  Result<std::uint64_t> find_start(std::uint64_t from, std::uint64_t to, StepScanner* scanner) {
    RangeStartSearch search;
    while (from < to) {
      auto bytes = source_.read(
          from, static_cast<std::size_t>(std::min<std::uint64_t>(block_, to - from)), buffer_);
      if (!bytes) return fail(bytes.error());
      if (bytes->empty()) return to;
      const char* begin = bytes->data();
      const char* found = search.find(begin, begin + bytes->size());
      auto n = static_cast<std::size_t>(found - begin);
      if (scanner && n > 0 && !scanner->feed(begin, n, from)) return from + n;
      from += n;
      if (n < bytes->size()) return from;
    }
    return to;
  }

  const DataSource& source_;
  std::size_t block_;
  std::vector<char> buffer_;
  RangeIndex out_;
  StepScanner scanner_;
};

// The ranges are joined in file order: each checks that the bytes before it leave the
// machine outside any instance (else it is scanned again from their state), then gets its
// place in the tables and copies itself there while later ranges are joined.
struct Joiner {
  std::mutex lock;
  std::condition_variable turn;
  std::size_t next = 0;  // the range to join next
  ScanState state;       // after the ranges joined so far; `first` counts all references
  std::uint64_t instances = 0, refs = 0;
  std::uint32_t max_id = 0;
  std::unordered_map<std::string, std::uint16_t> type_numbers;
  std::string error;
  bool out_of_memory = false;
};

struct Placement {
  std::uint64_t instances = 0, refs = 0;
  std::vector<std::uint16_t> types;  // range type number -> index type number
};

// Runs under the joiner's lock, in file order. False when the range adds nothing.
bool join_range(Joiner& j, StepIndex& index, Table<std::uint32_t>& ids, RangeWorker& worker,
                const Result<RangeScan>& scan, std::size_t k, Placement& place) {
  if (!j.error.empty() || j.out_of_memory) return false;
  if (!scan) {
    j.error = scan.error();
    return false;
  }
  if (scan->empty) return false;
  if (k > 0 && !j.state.plain()) {
    ScanState from = j.state;
    from.first = j.state.first - static_cast<std::int64_t>(j.refs);
    if (auto r = worker.rescan(from, scan->start, scan->end); !r) {
      j.error = r.error();
      return false;
    }
  }
  RangeIndex& out = worker.out();
  if (!out.error.empty()) {
    j.error = out.error;
    return false;
  }
  place.types.clear();
  for (const std::string& name : out.type_names) {
    auto [it, added] = j.type_numbers.emplace(name, static_cast<std::uint16_t>(index.types.size()));
    if (added) {
      if (index.types.size() >= max_types) {
        j.error = "not an IFC file (too many entity types)";
        return false;
      }
      index.types.push_back(sys::utf8_lossy(name));
    }
    place.types.push_back(it->second);
  }
  if (j.instances + out.instances.size() > std::numeric_limits<std::uint32_t>::max() - 1) {
    j.error = "not an IFC file (too many instances)";
    return false;
  }
  if (j.refs + out.refs.size() > std::numeric_limits<std::uint32_t>::max()) {
    j.error = "not an IFC file (too many references)";
    return false;
  }
  place.instances = j.instances;
  place.refs = j.refs;
  j.instances += out.instances.size();
  j.refs += out.refs.size();
  j.max_id = std::max(j.max_id, out.max_id);
  index.instances.grow_to(j.instances);
  index.refs.grow_to(j.refs);
  ids.grow_to(j.instances);
  j.state = worker.state();
  j.state.first += static_cast<std::int64_t>(place.refs);
  return true;
}

void copy_range(const RangeIndex& out, const Placement& place, StepIndex& index,
                Table<std::uint32_t>& ids) {
  StepInstance* to = index.instances.data() + place.instances;
  for (const StepInstance& inst : out.instances) {
    *to = inst;
    to->type = place.types[static_cast<std::size_t>(inst.type)];
    // Range-local positions are kept modulo 2^32, so adding the base gives the true one.
    to->first = static_cast<std::uint32_t>(place.refs + inst.first);
    ++to;
  }
  if (!out.refs.empty())
    std::memcpy(index.refs.data() + place.refs, out.refs.data(),
                out.refs.size() * sizeof(std::uint32_t));
  if (!out.ids.empty())
    std::memcpy(ids.data() + place.instances, out.ids.data(),
                out.ids.size() * sizeof(std::uint32_t));
}

Result<StepIndex> index_data(StepIndex index, const DataSource& source, std::uint64_t data_start,
                             const IndexOptions& options) {
  std::uint64_t data = source.size() - data_start;
  std::uint64_t range = std::max<std::uint64_t>(options.range_bytes, 1);
  std::uint64_t ranges = (data + range - 1) / range;
  std::size_t threads = options.threads ? options.threads : sys::processor_count();
  threads = static_cast<std::size_t>(std::clamp<std::uint64_t>(ranges, 1, threads));
  auto block = static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes, range));

  // At most one instance per 6 bytes ("#1=();"), one reference per 2 ("#1").
  index.instances = Table<StepInstance>(static_cast<std::size_t>(data / 6 + 1));
  index.refs = Table<std::uint32_t>(static_cast<std::size_t>(data / 2 + 1));
  Table<std::uint32_t> ids(static_cast<std::size_t>(data / 6 + 1));
  std::atomic<std::uint64_t> next_range{0};
  Joiner j;

  sys::run_in_parallel(threads, [&](std::size_t) {
    RangeWorker worker(source, block, options.masks);
    Placement place;
    for (;;) {
      std::uint64_t k = next_range++;
      if (k >= ranges) break;
      std::uint64_t begin = data_start + k * range;
      Result<RangeScan> scan = fail("");
      bool out_of_memory = false;
      try {
        scan = worker.scan(k == 0, begin, range);
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      }
      bool placed = false;
      {
        std::unique_lock hold(j.lock);
        j.turn.wait(hold, [&] { return j.next == k; });
        try {
          j.out_of_memory = j.out_of_memory || out_of_memory;
          placed = join_range(j, index, ids, worker, scan, static_cast<std::size_t>(k), place);
        } catch (const std::bad_alloc&) {
          j.out_of_memory = true;
        }
        ++j.next;
        j.turn.notify_all();
      }
      if (placed) copy_range(worker.out(), place, index, ids);
    }
  });
  if (j.out_of_memory) throw std::bad_alloc();
  if (!j.error.empty()) return fail(j.error);
  // An instance still open at the end is dropped with its references.
  if (j.state.inside_instance()) index.refs.shrink_to(static_cast<std::size_t>(j.state.first));
  index.ids.build(std::span<const std::uint32_t>(ids.data(), ids.size()), j.max_id, threads);
  return index;
}

Result<StepIndex> index_from(BufferedReader& reader, const DataSource& source,
                             const IndexOptions& options) {
  StepIndex index;
  auto header = read_header(reader);
  if (!header) return fail(header.error());
  index.header = std::move(*header);
  std::uint64_t data_start = index.header.size();
  return index_data(std::move(index), source, data_start, options);
}

}  // namespace

void IdTable::build(std::span<const std::uint32_t> id_of_instance, std::uint32_t max_id,
                    std::size_t threads) {
  dense_.clear();
  sorted_.clear();
  if (id_of_instance.empty()) {
    sparse_ = false;
    return;
  }
  std::uint64_t entries = std::uint64_t{max_id} + 1;
  sparse_ = entries > std::max(dense_minimum, dense_entries_per_instance * id_of_instance.size());
  if (!sparse_) {
    dense_.assign(static_cast<std::size_t>(entries), 0);
    // Slices of the instances at once; where two share an id, the later instance wins.
    std::size_t n = id_of_instance.size();
    std::size_t parts = std::max<std::size_t>(1, std::min(threads, n / (std::size_t{1} << 16)));
    sys::run_in_parallel(parts, [&](std::size_t part) {
      for (std::size_t i = n * part / parts; i < n * (part + 1) / parts; ++i) {
        std::atomic_ref<std::uint32_t> entry(dense_[id_of_instance[i]]);
        auto value = static_cast<std::uint32_t>(i + 1);
        std::uint32_t seen = entry.load(std::memory_order_relaxed);
        while (seen < value &&
               !entry.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
        }
      }
    });
    return;
  }
  sorted_.reserve(id_of_instance.size());
  for (std::size_t i = 0; i < id_of_instance.size(); ++i)
    sorted_.emplace_back(id_of_instance[i], static_cast<std::uint32_t>(i + 1));
  // Sorted by id, then by instance; the later of two equal ids wins.
  std::sort(sorted_.begin(), sorted_.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> unique;
  for (std::size_t i = 0; i < sorted_.size(); ++i)
    if (i + 1 == sorted_.size() || sorted_[i + 1].first != sorted_[i].first)
      unique.push_back(sorted_[i]);
  sorted_ = std::move(unique);
}

std::uint32_t IdTable::find_sparse(std::uint32_t id) const {
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(),
                             std::pair<std::uint32_t, std::uint32_t>(id, 0));
  return it != sorted_.end() && it->first == id ? it->second : 0;
}

Result<StepIndex> index_step_file(const std::filesystem::path& path, const IndexOptions& options) {
  auto data = sys::File::open(path, sys::File::Mode::read_through_links);
  if (!data) return fail(data.error());
  auto size = data->size();
  if (!size) return fail(size.error());
  // The header through a small buffer; the DATA section by ranges of its own.
  BufferedReader reader(*data, header_buffer_size);
  return index_from(reader, DataSource(*data, *size), options);
}

Result<StepIndex> index_step_bytes(std::string_view bytes, const IndexOptions& options) {
  BufferedReader reader(bytes);
  return index_from(reader, DataSource(bytes), options);
}

}  // namespace kivo_desktop::ifcsplit
