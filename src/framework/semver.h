#pragma once
// Semantic versions: parsing, text form and precedence.
#include <compare>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kivo_desktop::framework {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release part, without the "-"
  std::string build;  // build part, without the "+"

  static Result<SemVer> parse(std::string_view text);
  // major.minor.patch, then "-pre" and "+build" when present.
  std::string to_string() const;
  // Precedence order; the build part plays no part.
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return std::is_eq(*this <=> other); }
};

}  // namespace kivo_desktop::framework
