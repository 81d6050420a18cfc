#include "framework/acl.h"

#include <gtest/gtest.h>

namespace kivo_desktop::framework {
namespace {

AccessControl platform_acl() {
  AccessControl acl;
  for (const char* p : {"https://kivo.example/*", "https://www.kivo.example/*"})
    acl.allow("kivo_folder", {*UrlPattern::parse(p), {"main"}});
  return acl;
}

TEST(Gate, AdmitsOnlyPlatformPagesInWindowMain) {
  const struct {
    const char* origin;
    const char* label;
    bool admitted;
  } cases[] = {
      {"https://kivo.example", "main", true},
      {"https://www.kivo.example", "main", true},
      {"https://kivo.example:443", "main", true},
      {"https://KIVO.example", "main", true},
      {"https://kivo.example/any/path?q=1", "main", true},
      {"http://kivo.example", "main", false},
      {"https://kivo.example:8443", "main", false},
      {"https://app.kivo.example", "main", false},
      {"https://kivo-preview.example", "main", false},
      {"https://kivo.example.evil.example", "main", false},
      {"https://evilkivo.example", "main", false},
      {"kivo://localhost", "main", false},
      {"null", "main", false},
      {"", "main", false},
      {"https://kivo.example", "popup-1", false},
      {"https://kivo.example", "Main", false},
      {"https://kivo.example", "main2", false},
  };
  auto acl = platform_acl();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " in " + c.label);
    auto refusal = acl.check("kivo_folder", c.origin, c.label);
    EXPECT_EQ(!refusal.has_value(), c.admitted);
    if (refusal) {
      EXPECT_EQ(*refusal, "Command kivo_folder not allowed by ACL");
    }
  }
}

TEST(Gate, RefusesCommandsWithoutGrant) {
  auto acl = platform_acl();
  for (const char* cmd : {"plugin:dialog|message", "plugin:opener|open_url", "kivo_nothing", ""}) {
    auto refusal = acl.check(cmd, "https://kivo.example", "main");
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(*refusal, std::string("Command ") + cmd + " not allowed by ACL");
  }
}

TEST(Gate, PatternParserTakesOnlyThePlainForm) {
  EXPECT_TRUE(UrlPattern::parse("https://kivo.example/*").has_value());
  EXPECT_FALSE(UrlPattern::parse("kivo.example/*").has_value());
  EXPECT_FALSE(UrlPattern::parse("https://*.kivo.example/*").has_value());
  EXPECT_FALSE(UrlPattern::parse("https://kivo.example").has_value());
}

}  // namespace
}  // namespace kivo_desktop::framework
