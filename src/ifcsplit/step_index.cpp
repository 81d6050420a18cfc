#include "ifcsplit/step_index.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "ifcsplit/file_io.h"
#include "ifcsplit/utf8.h"

namespace kivo_desktop::ifcsplit {

namespace {

constexpr std::uint64_t saturated = std::numeric_limits<std::uint32_t>::max();
// Ids up to this many table entries per instance (or up to 2^20) get a dense table.
constexpr std::uint64_t dense_entries_per_instance = 4;
constexpr std::uint64_t dense_minimum = std::uint64_t{1} << 20;
// Room reserved up front by file size (typical models: 60-70 bytes per instance, 35-40
// per reference), so that the lists rarely grow by copying; unused room is never touched.
constexpr std::uint64_t bytes_per_instance_guess = 48;
constexpr std::uint64_t bytes_per_ref_guess = 24;
constexpr std::uint64_t max_reserved_instances = std::uint64_t{1} << 26;
constexpr std::uint64_t max_reserved_refs = std::uint64_t{1} << 27;

inline std::uint64_t add_digit(std::uint64_t value, char c) {
  return std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'), saturated);
}
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// White space of the index pass: TAB, LF, FF, CR, SP (not VT).
inline bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Bytes that matter in attribute text outside a string.
constexpr std::array<bool, 256> attribute_specials = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("'()#;")) t[c] = true;
  return t;
}();

// Whether this header line is the "DATA;" line that ends the header.
bool ends_header(std::string_view raw_line) {
  std::string line = decode_utf8_lossy(raw_line);
  std::string_view both = trim(line);
  if (both.size() == 5) {
    std::string upper(both);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper == "DATA;") return true;
  }
  return trim_end(line).ends_with("DATA;");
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
  std::string decoded = decode_utf8_lossy(header);
  if (!trim_start(decoded).starts_with("ISO-10303-21")) return fail(std::string(not_ifc_text));
  return header;
}

class Scanner {
 public:
  Scanner(StepIndex& out, std::uint64_t offset, std::size_t expected_instances)
      : out_(out), offset_(offset) {
    id_of_instance_.reserve(expected_instances);
  }

  Result<void> feed(std::span<const char> data);
  Result<void> finish();

 private:
  enum class State : std::uint8_t { plain, slash, comment, comment_star, id, type, attribute };

  void start_instance(std::uint64_t at);
  Result<void> end_instance(std::uint64_t semicolon_at);
  Result<void> end_reference();

  StepIndex& out_;
  std::uint64_t offset_;  // absolute offset of the next byte fed
  State state_ = State::plain;
  // The open instance.
  std::uint64_t start_ = 0;
  std::uint64_t first_ = 0;
  std::uint64_t id_ = 0;
  bool digit_seen_ = false;
  std::string type_;
  std::int64_t depth_ = 0;
  bool in_string_ = false;
  bool in_reference_ = false;
  std::uint64_t ref_value_ = 0;
  std::int64_t ref_depth_ = 0;
  // Discarded when the pass ends.
  std::unordered_map<std::string, std::uint16_t> interned_;
  std::vector<std::uint32_t> id_of_instance_;
  std::uint32_t max_id_ = 0;
};

void Scanner::start_instance(std::uint64_t at) {
  start_ = at;
  first_ = out_.refs.size();
  id_ = 0;
  digit_seen_ = false;
  type_.clear();
  depth_ = 0;
  in_string_ = false;
  in_reference_ = false;
  state_ = State::id;
}

Result<void> Scanner::end_reference() {
  in_reference_ = false;
  if (ref_value_ == 0 || ref_value_ > max_ref_id) return {};
  if (out_.refs.size() >= std::numeric_limits<std::uint32_t>::max())
    return fail("not an IFC file (too many references)");
  auto value = static_cast<std::uint32_t>(ref_value_);
  out_.refs.push_back(ref_depth_ >= 2 ? value | list_ref_bit : value);
  return {};
}

Result<void> Scanner::end_instance(std::uint64_t semicolon_at) {
  std::uint64_t length = semicolon_at - start_ + 1;
  if (length > std::numeric_limits<std::uint32_t>::max())
    return fail("not an IFC file (instance longer than 4 GiB)");
  if (out_.instances.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
    return fail("not an IFC file (too many instances)");
  std::uint16_t type = 0;
  if (auto it = interned_.find(type_); it != interned_.end()) {
    type = it->second;
  } else {
    if (out_.types.size() >= max_types) return fail("not an IFC file (too many entity types)");
    type = static_cast<std::uint16_t>(out_.types.size());
    out_.types.push_back(decode_utf8_lossy(type_));
    interned_.emplace(type_, type);
  }
  auto id = static_cast<std::uint32_t>(id_);
  id_of_instance_.push_back(id);
  max_id_ = std::max(max_id_, id);
  if (start_ > max_offset) return fail("not an IFC file (larger than 256 TiB)");
  out_.instances.push_back(StepInstance{start_, type, static_cast<std::uint32_t>(length),
                                        static_cast<std::uint32_t>(first_)});
  state_ = State::plain;
  return {};
}

Result<void> Scanner::feed(std::span<const char> data) {
  const char* const base = data.data();
  const char* p = base;
  const char* const end = base + data.size();
  auto at = [&](const char* q) { return offset_ + static_cast<std::uint64_t>(q - base); };

  while (p < end) {
    switch (state_) {
      case State::plain: {
        while (p < end && *p != '#' && *p != '/') ++p;
        if (p == end) break;
        if (*p == '#')
          start_instance(at(p));
        else
          state_ = State::slash;
        ++p;
        break;
      }
      case State::slash:
        if (*p == '*') {
          state_ = State::comment;
          ++p;
        } else {
          state_ = State::plain;  // the byte is handled as in plain
        }
        break;
      case State::comment: {
        const char* star = static_cast<const char*>(std::memchr(p, '*', static_cast<std::size_t>(end - p)));
        if (!star) {
          p = end;
        } else {
          state_ = State::comment_star;
          p = star + 1;
        }
        break;
      }
      case State::comment_star:
        if (*p == '/')
          state_ = State::plain;
        else if (*p != '*')
          state_ = State::comment;
        ++p;
        break;
      case State::id: {
        char c = *p++;
        if (is_digit(c)) {
          id_ = add_digit(id_, c);
          digit_seen_ = true;
        } else if (is_blank(c)) {
        } else if (c == '=' && digit_seen_) {
          state_ = State::type;
        } else {
          state_ = State::plain;  // abandoned; the byte is consumed
        }
        break;
      }
      case State::type: {
        char c = *p++;
        if (is_blank(c)) break;
        if (c == '(') {
          depth_ = 1;
          state_ = State::attribute;
          break;
        }
        if (type_.size() < max_type_name_bytes)
          type_.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        break;
      }
      case State::attribute: {
        while (p < end) {
          if (in_reference_) {
            if (is_digit(*p)) {
              ref_value_ = add_digit(ref_value_, *p++);
              continue;
            }
            if (auto r = end_reference(); !r) return r;
          }
          if (in_string_) {
            const char* quote = static_cast<const char*>(std::memchr(p, '\'', static_cast<std::size_t>(end - p)));
            if (!quote) {
              p = end;
              break;
            }
            in_string_ = false;
            p = quote + 1;
            continue;
          }
          while (p < end && !attribute_specials[static_cast<unsigned char>(*p)]) ++p;
          if (p == end) break;
          char c = *p;
          if (c == '\'') {
            in_string_ = true;
          } else if (c == '(') {
            ++depth_;
          } else if (c == ')') {
            --depth_;
          } else if (c == '#') {
            in_reference_ = true;
            ref_value_ = 0;
            ref_depth_ = depth_;
          } else if (depth_ <= 0) {  // ';'
            if (auto r = end_instance(at(p)); !r) return r;
            ++p;
            break;
          }
          ++p;
        }
        break;
      }
    }
  }
  offset_ += data.size();
  return {};
}

Result<void> Scanner::finish() {
  // An instance still open at the end is dropped with its references.
  if (state_ == State::id || state_ == State::type || state_ == State::attribute)
    out_.refs.resize(first_);
  out_.ids.build(id_of_instance_, max_id_);
  return {};
}

Result<StepIndex> index_from(BufferedReader& reader, std::uint64_t size_hint) {
  StepIndex index;
  index.instances.reserve(static_cast<std::size_t>(std::min(size_hint / bytes_per_instance_guess, max_reserved_instances)));
  index.refs.reserve(static_cast<std::size_t>(std::min(size_hint / bytes_per_ref_guess, max_reserved_refs)));
  auto header = read_header(reader);
  if (!header) return fail(header.error());
  index.header = std::move(*header);
  Scanner scanner(index, reader.position(), index.instances.capacity());
  for (;;) {
    auto span = reader.peek();
    if (!span) return fail(span.error());
    if (span->empty()) break;
    if (auto r = scanner.feed(*span); !r) return fail(r.error());
    reader.consume(span->size());
  }
  if (auto r = scanner.finish(); !r) return fail(r.error());
  return index;
}

}  // namespace

void IdTable::build(const std::vector<std::uint32_t>& id_of_instance, std::uint32_t max_id) {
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
    for (std::size_t i = 0; i < id_of_instance.size(); ++i)
      dense_[id_of_instance[i]] = static_cast<std::uint32_t>(i + 1);
    return;
  }
  sorted_.reserve(id_of_instance.size());
  for (std::size_t i = 0; i < id_of_instance.size(); ++i)
    sorted_.emplace_back(id_of_instance[i], static_cast<std::uint32_t>(i + 1));
  // Sorted by id, then by instance; the later of two equal ids wins.
  std::sort(sorted_.begin(), sorted_.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> unique;
  for (std::size_t i = 0; i < sorted_.size(); ++i)
    if (i + 1 == sorted_.size() || sorted_[i + 1].first != sorted_[i].first) unique.push_back(sorted_[i]);
  sorted_ = std::move(unique);
}

std::uint32_t IdTable::find_sparse(std::uint32_t id) const {
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), std::pair<std::uint32_t, std::uint32_t>(id, 0));
  return it != sorted_.end() && it->first == id ? it->second : 0;
}

Result<StepIndex> index_step_file(const std::filesystem::path& path) {
  auto file = open_for_reading(path);
  if (!file) return fail(file.error());
  std::error_code ec;
  std::uint64_t size = std::filesystem::file_size(path, ec);
  BufferedReader reader(file->get(), read_buffer_size);
  return index_from(reader, ec ? 0 : size);
}

Result<StepIndex> index_step_bytes(std::string_view bytes) {
  BufferedReader reader(bytes);
  return index_from(reader, bytes.size());
}

}  // namespace kivo_desktop::ifcsplit
