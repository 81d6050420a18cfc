/*
 * Parses the pack manifest JSON into a Pack and turns a Pack into the ordered list of downloads. A
 * SAX handler builds a Node tree that keeps every object member in order, duplicates included, so
 * the record readers can refuse a repeated key instead of merging it. Each record is read either
 * as an object with named fields, through Fields, or as a positional array, and every failure
 * becomes error text in one fixed wording. build_pack_list then puts the engine first and each
 * model file after it, each with its own address and a mirror address.
 */
#include "aiget/manifest.h"

#include <memory>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace kivo_desktop::embedded {
// The manifest bytes linked into the program, read by their size rather than by a terminator.
extern const std::uint8_t pack_json[];
extern const std::size_t pack_json_size;
}  // namespace kivo_desktop::embedded

namespace kivo_desktop::ai {
namespace {

// Declared ahead because Node holds Members while each Member holds a Node.
struct Member;

// A JSON value that keeps every member of an object, duplicates included, in order.
struct Node {
  // Signed integers, floats and booleans keep only their kind, since the readers take nothing from
  // them but the kind for an error text.
  enum class Kind { null, boolean, integer, unsigned_number, floating, string, array, object };
  Kind kind = Kind::null;
  // Set only for unsigned_number; zero for every other kind.
  std::uint64_t number = 0;
  std::string text;
  std::vector<Node> items;
  std::vector<Member> members;

  static Node of(Kind k, std::uint64_t n = 0, std::string t = {});
};

// A type of its own: a pair holding a Node is checked for completeness too early by some
// compilers.
struct Member {
  std::string key;
  Node value;
};

Node Node::of(Kind k, std::uint64_t n, std::string t) {
  Node node;
  node.kind = k;
  node.number = n;
  node.text = std::move(t);
  return node;
}

// Builds the Node tree from parse events; stack_ holds the open arrays and objects, innermost
// last.
class TreeBuilder final : public nlohmann::json::json_sax_t {
 public:
  Node root;
  std::string error;

  bool null() override { return put(Node{}); }
  bool boolean(bool) override { return put(Node::of(Node::Kind::boolean)); }
  bool number_integer(number_integer_t) override { return put(Node::of(Node::Kind::integer)); }
  bool number_unsigned(number_unsigned_t v) override {
    return put(Node::of(Node::Kind::unsigned_number, v));
  }
  bool number_float(number_float_t, const string_t&) override {
    return put(Node::of(Node::Kind::floating));
  }
  // The parser's string buffer is moved into the node rather than copied.
  bool string(string_t& v) override { return put(Node::of(Node::Kind::string, 0, std::move(v))); }
  bool binary(binary_t&) override { return put(Node{}); }
  bool start_object(std::size_t) override { return open(Node::Kind::object); }
  // Adds a member with a null value; the value event that follows fills it through slot().
  bool key(string_t& k) override {
    stack_.back()->members.push_back(Member{std::move(k), Node{}});
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::array); }
  bool end_array() override { return close(); }
  // Returning false makes sax_parse stop and return false; the message is kept for read_pack.
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  // Where the next value goes: the root, the next array item or the last member's value.
  Node* slot() {
    if (stack_.empty()) return &root;
    Node* top = stack_.back();
    // Each array value gets a fresh item. Only the innermost open container grows, so the pointers
    // to its parents in stack_ stay valid.
    if (top->kind == Node::Kind::array) return &top->items.emplace_back();
    return &top->members.back().value;
  }
  bool put(Node n) {
    *slot() = std::move(n);
    return true;
  }
  // The kind is set in place before pushing, so the children that follow are written into this
  // node.
  bool open(Node::Kind kind) {
    Node* n = slot();
    n->kind = kind;
    stack_.push_back(n);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  std::vector<Node*> stack_;
};

std::string_view kind_name(const Node& n) {
  switch (n.kind) {
    case Node::Kind::null: return "null";
    case Node::Kind::boolean: return "a boolean";
    case Node::Kind::integer:
    // Signed and unsigned numbers share one name, so a negative size reads "invalid type: an
    // integer, expected u64".
    case Node::Kind::unsigned_number: return "an integer";
    case Node::Kind::floating: return "a floating point number";
    case Node::Kind::string: return "a string";
    case Node::Kind::array: return "a sequence";
    case Node::Kind::object: return "a map";
  }
  return "a value";
}

Result<std::string> as_text(const Node& n) {
  if (n.kind != Node::Kind::string)
    return fail(fmt("invalid type: {}, expected a string", kind_name(n)));
  return n.text;
}

// Only non-negative integers pass; a float such as 5.0 is refused too.
Result<std::uint64_t> as_u64(const Node& n) {
  if (n.kind != Node::Kind::unsigned_number)
    return fail(fmt("invalid type: {}, expected u64", kind_name(n)));
  return n.number;
}

// The known members of one record: each found at most once.
class Fields {
 public:
  // Compares every member with every known name, ignoring unknown keys. A repeated known key keeps
  // the last occurrence, and error_ keeps only the first duplicate's message, e.g. two "url"
  // members give "duplicate field `url`".
  explicit Fields(const Node& object, std::vector<std::string_view> known)
      : known_(std::move(known)) {
    found_.resize(known_.size(), nullptr);
    for (const auto& [key, value] : object.members) {
      for (std::size_t i = 0; i < known_.size(); ++i) {
        if (key != known_[i]) continue;
        if (found_[i] && error_.empty()) error_ = fmt("duplicate field `{}`", key);
        found_[i] = &value;
      }
    }
  }
  const std::string& error() const { return error_; }
  // Null when the field is absent; the index follows the order of `known`.
  const Node* get(std::size_t i) const { return found_[i]; }
  Result<const Node*> required(std::size_t i) const {
    if (!found_[i]) return fail(fmt("missing field `{}`", known_[i]));
    return found_[i];
  }

 private:
  std::vector<std::string_view> known_;
  std::vector<const Node*> found_;
  std::string error_;
};

Result<std::string> required_text(const Fields& fields, std::size_t i) {
  auto v = fields.required(i);
  if (!v) return fail(v.error());
  return as_text(**v);
}

// Array form is [as, url, sha256] with an optional size; e.g. three items leave size at 0. The
// error text says 4 elements even when 3 would do.
Result<PackFile> read_pack_file(const Node& n) {
  PackFile f;
  if (n.kind == Node::Kind::array) {
    if (n.items.size() < 3 || n.items.size() > 4)
      return fail(
          fmt("invalid length {}, expected struct PackFile with 4 elements", n.items.size()));
    // All three are converted first, and the first failure in order as, url, sha256 is the one
    // reported.
    auto as = as_text(n.items[0]);
    auto url = as_text(n.items[1]);
    auto sha = as_text(n.items[2]);
    if (!as) return fail(as.error());
    if (!url) return fail(url.error());
    if (!sha) return fail(sha.error());
    f.as = *as;
    f.url = *url;
    f.sha256 = *sha;
    if (n.items.size() == 4) {
      auto size = as_u64(n.items[3]);
      if (!size) return fail(size.error());
      f.size = *size;
    }
    return f;
  }
  if (n.kind != Node::Kind::object)
    return fail(fmt("invalid type: {}, expected struct PackFile", kind_name(n)));
  // In the object form `as` and `size` are optional, while url and sha256 are required.
  Fields fields(n, {"as", "url", "sha256", "size"});
  if (!fields.error().empty()) return fail(fields.error());
  if (const Node* as = fields.get(0)) {
    auto v = as_text(*as);
    if (!v) return fail(v.error());
    f.as = *v;
  }
  auto url = required_text(fields, 1);
  if (!url) return fail(url.error());
  auto sha = required_text(fields, 2);
  if (!sha) return fail(sha.error());
  f.url = *url;
  f.sha256 = *sha;
  if (const Node* size = fields.get(3)) {
    auto v = as_u64(*size);
    if (!v) return fail(v.error());
    f.size = *v;
  }
  return f;
}

Result<std::vector<PackFile>> read_file_list(const Node& n) {
  if (n.kind != Node::Kind::array)
    return fail(fmt("invalid type: {}, expected a sequence", kind_name(n)));
  std::vector<PackFile> files;
  for (const Node& item : n.items) {
    auto f = read_pack_file(item);
    if (!f) return fail(f.error());
    files.push_back(std::move(*f));
  }
  return files;
}

// Both forms lead to the same four nodes, which are then checked in the fixed order pack, mirror,
// engine, files.
Result<Pack> read_pack_node(const Node& n) {
  const Node *pack, *mirror, *engine, *files;
  if (n.kind == Node::Kind::array) {
    if (n.items.size() != 4)
      return fail(fmt("invalid length {}, expected struct Pack with 4 elements", n.items.size()));
    pack = &n.items[0];
    mirror = &n.items[1];
    engine = &n.items[2];
    files = &n.items[3];
  } else if (n.kind == Node::Kind::object) {
    Fields fields(n, {"pack", "mirror", "engine", "files"});
    if (!fields.error().empty()) return fail(fields.error());
    // Checked in order, so the first missing name in that order is the one reported.
    for (std::size_t i = 0; i < 4; ++i) {
      if (auto r = fields.required(i); !r) return fail(r.error());
    }
    pack = fields.get(0);
    mirror = fields.get(1);
    engine = fields.get(2);
    files = fields.get(3);
  } else {
    return fail(fmt("invalid type: {}, expected struct Pack", kind_name(n)));
  }
  Pack p;
  auto version = as_text(*pack);
  if (!version) return fail(version.error());
  auto base = as_text(*mirror);
  if (!base) return fail(base.error());
  auto eng = read_pack_file(*engine);
  if (!eng) return fail(eng.error());
  auto list = read_file_list(*files);
  if (!list) return fail(list.error());
  p.pack = std::move(*version);
  p.mirror = std::move(*base);
  p.engine = std::move(*eng);
  p.files = std::move(*list);
  return p;
}

// The first n characters of a UTF-8 text (all of it when shorter).
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t at = 0, count = 0;
  while (at < s.size()) {
    // Bytes of the form 10xxxxxx continue a character; any other byte starts one. For "ab" with
    // n=1 the loop stops at 'b' and returns "a".
    if ((static_cast<unsigned char>(s[at]) & 0xC0) != 0x80) {
      if (count == n) break;
      ++count;
    }
    ++at;
  }
  return s.substr(0, at);
}

}  // namespace

Result<Pack> read_pack(std::string_view text) {
  TreeBuilder builder;
  // With strict set, text after the single JSON value also fails the parse.
  if (!nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true)) {
    // Used when the parse fails without any parse_error message.
    return fail(builder.error.empty() ? std::string("bad manifest") : builder.error);
  }
  return read_pack_node(builder.root);
}

std::string_view builtin_manifest() {
  return {reinterpret_cast<const char*>(embedded::pack_json), embedded::pack_json_size};
}

PackItem make_pack_item(std::string_view mirror, const PackFile& file, std::string local_name,
                        std::string_view mirror_name) {
  // The file's own URL comes first, then mirror/mirror_name.
  return PackItem{
      .urls = {file.url, fmt("{}/{}", mirror, mirror_name)},
      .name = std::move(local_name),
      .sha256 = file.sha256,
  };
}

PackList build_pack_list(const Pack& pack) {
  PackList list;
  // A file with no size in the manifest adds 0 to the total.
  list.manifest_total = pack.engine.size;
  for (const auto& f : pack.files) list.manifest_total += f.size;
  list.items.push_back(make_pack_item(pack.mirror, pack.engine, std::string(engine_item_name),
                                      fmt("engine-{}.zip", first_chars(pack.engine.sha256, 12))));
  for (const auto& f : pack.files) {
    // The mirror path is pack/as, e.g. pack "v3" and as "m.gguf" give mirror/v3/m.gguf, stored
    // locally as m.gguf.
    list.items.push_back(make_pack_item(pack.mirror, f, f.as, fmt("{}/{}", pack.pack, f.as)));
  }
  return list;
}

}  // namespace kivo_desktop::ai
