/*
 * Parses and orders semantic versions. parse cuts off the build part at the first "+", then the
 * pre-release part at the first "-", then requires exactly three dot-separated numbers without
 * leading zeros. Ordering compares major, minor and patch as numbers, then the pre-release
 * identifiers field by field; the build part is ignored.
 */
#include "framework/semver.h"

#include <charconv>
#include <vector>

namespace kivo_desktop::framework {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Empty identifiers fail, so "a..b" and a trailing dot are rejected.
bool valid_identifiers(std::string_view s, bool numeric_rules) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (id.empty()) return false;
    for (char c : id)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
        return false;
    // With numeric rules, "01" is rejected, while "0" and "0a" pass; build metadata allows "01".
    if (numeric_rules && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

Result<unsigned long long> number(std::string_view s) {
  // "0" passes, while "00", "007" and the empty text fail.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return fail("invalid version number");
  unsigned long long n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // Numbers beyond unsigned long long make from_chars fail, and so the parse fails.
  if (ec != std::errc() || p != s.data() + s.size()) return fail("invalid version number");
  return n;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  // A version without pre-release ranks above one with it.
  if (a.empty() || b.empty()) return a.empty() <=> b.empty();
  auto pa = split_dots(a), pb = split_dots(b);
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    bool na = is_digits(pa[i]), nb = is_digits(pb[i]);
    if (na && nb) {
      // Neither side has leading zeros, so the shorter one is smaller: "9" ranks below "10".
      if (pa[i].size() != pb[i].size()) return pa[i].size() <=> pb[i].size();
      if (auto c = pa[i].compare(pb[i]); c != 0) return c <=> 0;
    } else if (na != nb) {
      // Numeric identifiers rank below alphanumeric ones.
      return na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = pa[i].compare(pb[i]); c != 0) {
      return c <=> 0;
    }
  }
  // When all shared fields are equal, more fields rank higher: "alpha" is below "alpha.1".
  return pa.size() <=> pb.size();
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return fail("invalid build metadata");
    text = text.substr(0, plus);
  }
  // The build part was removed first, so "1.0.0+b-1" has the build "b-1" and no pre-release.
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return fail("invalid pre-release");
    text = text.substr(0, dash);
  }
  auto parts = split_dots(text);
  if (parts.size() != 3) return fail("expected major.minor.patch");
  auto ma = number(parts[0]), mi = number(parts[1]), pa = number(parts[2]);
  if (!ma || !mi || !pa) return fail("invalid version number");
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

// Ignoring the build part makes 1.0.0+a equal to 1.0.0+b.
std::strong_ordering SemVer::operator<=>(const SemVer& o) const {
  if (auto c = major <=> o.major; std::is_neq(c)) return c;
  if (auto c = minor <=> o.minor; std::is_neq(c)) return c;
  if (auto c = patch <=> o.patch; std::is_neq(c)) return c;
  return compare_pre(pre, o.pre);
}

}  // namespace kivo_desktop::framework
