// The update service's release description and the Content-Length reader on fuzzed text. A
// description that reads is written again and reads back the same; a length that reads is
// the number its digits say.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/check.h"
#include "common/text.h"
#include "framework/json_writer.h"
#include "update/release.h"

namespace {

using namespace kivo_desktop::update;

std::string written(const Release& r) {
  kivo_desktop::framework::JsonWriter w;
  w.begin_object().key("url").value(r.url).key("version").value(r.version).key("notes").value(
      r.notes);
  w.key("pub_date").value(r.pub_date).key("signature").value(r.signature).end_object();
  return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = kivo_fuzz::as_text(data, size);
  if (auto release = parse_release(text)) {
    auto again = parse_release(written(*release));
    FUZZ_CHECK(again && again->version == release->version && again->url == release->url &&
               again->notes == release->notes && again->pub_date == release->pub_date &&
               again->signature == release->signature);
  }
  if (auto length = parse_content_length(text)) {
    std::string digits = std::to_string(*length);
    FUZZ_CHECK(text.find(digits) != std::string_view::npos);
    FUZZ_CHECK(parse_content_length(digits) == length);
  }
  return 0;
}
