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
  const std::string top = "https://kivo.example/review";
  const struct {
    std::string origin, top;
    const char* label;
    bool admitted;
  } cases[] = {
      {"https://kivo.example", top, "main", true},
      {"https://www.kivo.example", top, "main", true},
      {"https://kivo.example:443", top, "main", true},
      {"https://KIVO.example", top, "main", true},
      {"https://kivo.example/any/path?q=1", top, "main", true},
      {"http://kivo.example", top, "main", false},
      {"https://kivo.example:8443", top, "main", false},
      {"https://app.kivo.example", top, "main", false},
      {"https://kivo-preview.example", top, "main", false},
      {"https://kivo.example.evil.example", top, "main", false},
      {"https://evilkivo.example", top, "main", false},
      {"kivo://localhost", top, "main", false},
      {"null", top, "main", false},
      {"", top, "main", false},
      {"https://kivo.example", top, "popup-1", false},
      {"https://kivo.example", top, "Main", false},
      {"https://kivo.example", top, "main2", false},
      // The top-level document: a platform page of either host, and nothing else.
      {"https://kivo.example", "https://www.kivo.example/", "main", true},
      {"https://www.kivo.example", "https://kivo.example/pdf?n=1#top", "main", true},
      {"https://kivo.example", "https://foreign.example/framing", "main", false},
      {"https://kivo.example", "https://kivo.example.evil.example/", "main", false},
      {"https://kivo.example", "https://kivo.example@evil.example/", "main", false},
      {"https://kivo.example", "http://kivo.example/", "main", false},
      {"https://kivo.example", "blob:https://kivo.example/0b6c-41", "main", false},
      {"https://kivo.example", "kivo-app://localhost/index.html", "main", false},
      {"https://kivo.example", "about:blank", "main", false},
      {"https://kivo.example", "", "main", false},
  };
  auto acl = platform_acl();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin + " in " + c.top + " in " + c.label);
    // No value means admitted; a refusal always carries this one message for the command.
    auto refusal = acl.check("kivo_folder", c.origin, c.top, c.label);
    EXPECT_EQ(!refusal.has_value(), c.admitted);
    if (refusal) {
      EXPECT_EQ(*refusal, "Command kivo_folder not allowed by ACL");
    }
  }
}

TEST(Gate, RefusesCommandsWithoutGrant) {
  auto acl = platform_acl();
  // Commands without a grant, the empty name included, are refused with the same message form.
  for (const char* cmd : {"plugin:dialog|message", "plugin:opener|open_url", "kivo_nothing", ""}) {
    auto refusal = acl.check(cmd, "https://kivo.example", "https://kivo.example/", "main");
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
