/*
 * Checks SemVer::parse against well-formed and malformed version text and the ordering of parsed
 * versions.
 */
#include "framework/semver.h"

#include <gtest/gtest.h>

namespace kivo_desktop::framework {
namespace {

// Well-formed text must print back unchanged.
TEST(SemVer, ParsesAndPrintsTheUsualForm) {
  for (const char* text :
       {"1.0.0", "0.0.1", "10.20.30", "1.0.0-rc.1", "1.0.0+build.5", "1.0.0-beta+exp.sha.5114f85"})
    EXPECT_EQ(SemVer::parse(text)->to_string(), text);
  // Rejected: missing or extra parts, leading zeros, empty pre-release, build or identifier parts,
  // letters as numbers and a leading space.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0+", "1.0.0-01",
                          "a.b.c", "1.0.0-a..b", " 1.0.0"})
    EXPECT_FALSE(SemVer::parse(bad).has_value()) << bad;
}

// Each version must be less than the next: numeric identifiers compare as numbers (beta.2 before
// beta.11), and a pre-release comes before its release.
TEST(SemVer, OrdersByPrecedence) {
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                             "1.1.0",       "2.0.0",         "10.0.0"};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i)
    EXPECT_LT(*SemVer::parse(ascending[i]), *SemVer::parse(ascending[i + 1])) << ascending[i];
  // Build metadata plays no part in equality.
  EXPECT_EQ(*SemVer::parse("1.0.0+a"), *SemVer::parse("1.0.0+b"));
}

}  // namespace
}  // namespace kivo_desktop::framework
