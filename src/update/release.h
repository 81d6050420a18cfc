#pragma once
// What the update service says: the endpoint address, the release description and the
// size announced by a download answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kivo_desktop::update {

inline constexpr std::string_view target_word = "linux";
inline constexpr std::string_view arch_word = "x86_64";

// The endpoint template with {{target}}, {{arch}} and {{current_version}} filled in.
std::string fill_endpoint(std::string_view endpoint_template, std::string_view current_version);

// The service's release description, a JSON object:
// {"version": text, "notes": text (optional), "pub_date": text (optional),
//  "url": text, "signature": Base64 of the installer's minisign signature file}
struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // as sent: Base64; empty when the service sent none
};
Result<Release> parse_release(std::string_view body);

// A Content-Length value: an optional "+" and decimal digits that fit in 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace kivo_desktop::update
