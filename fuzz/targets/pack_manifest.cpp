// The pack manifest reader on fuzzed text. A manifest it reads is written again with every
// record as an object or as an array of its fields (the input's last byte picks), and reads
// back the same; its list of items has the engine first and then every model file.
#include <cstddef>
#include <cstdint>

#include "aiget/manifest.h"
#include "common/check.h"
#include "common/text.h"
#include "framework/json_writer.h"

namespace {

using namespace kivo_desktop::ai;
using kivo_desktop::framework::JsonWriter;

void write_file_record(JsonWriter& w, const PackFile& f, bool as_array) {
  if (as_array) {
    w.begin_array().value(f.as).value(f.url).value(f.sha256).value(f.size).end_array();
    return;
  }
  w.begin_object().key("url").value(f.url).key("sha256").value(f.sha256).key("as").value(f.as);
  w.key("size").value(f.size).end_object();
}

std::string write_pack(const Pack& p, unsigned forms) {
  JsonWriter w;
  auto form = [&, bit = 0u]() mutable { return (forms >> (bit++ % 8)) & 1; };
  bool pack_as_array = form();
  if (pack_as_array)
    w.begin_array().value(p.pack).value(p.mirror);
  else
    w.begin_object().key("note").null().key("pack").value(p.pack).key("mirror").value(p.mirror).key(
        "engine");
  write_file_record(w, p.engine, form());
  if (!pack_as_array) w.key("files");
  w.begin_array();
  for (const PackFile& f : p.files) write_file_record(w, f, form());
  w.end_array();
  if (pack_as_array)
    w.end_array();
  else
    w.end_object();
  return w.take();
}

bool same(const PackFile& a, const PackFile& b) {
  return a.as == b.as && a.url == b.url && a.sha256 == b.sha256 && a.size == b.size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pack = read_pack(kivo_fuzz::as_text(data, size));
  if (!pack) return 0;
  PackList list = build_pack_list(*pack);
  FUZZ_CHECK(list.items.size() == pack->files.size() + 1 && list.items[0].name == engine_item_name);
  for (std::size_t i = 0; i < pack->files.size(); ++i)
    FUZZ_CHECK(list.items[i + 1].name == pack->files[i].as);

  auto again = read_pack(write_pack(*pack, size > 0 ? data[size - 1] : 0));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->pack == pack->pack && again->mirror == pack->mirror &&
             same(again->engine, pack->engine));
  FUZZ_CHECK(again->files.size() == pack->files.size());
  for (std::size_t i = 0; i < pack->files.size(); ++i)
    FUZZ_CHECK(same(again->files[i], pack->files[i]));
  return 0;
}
