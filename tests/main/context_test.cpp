/*
 * Checks the context that generated_context builds against the build constants. It covers product
 * name, identifier, package version and description, the updater endpoint template and install
 * mode, and the single built-in page. It also checks the permission manifest against the
 * access-control grants. Each test builds its own context, so no state passes between them.
 */
#include "main/context.h"

#include <gtest/gtest.h>

#include <set>

#include "main/build_config.h"

namespace kivo_desktop::main {
namespace {

TEST(Context, HoldsTheBuildsConfiguration) {
  auto ctx = generated_context();
  // product_name is optional in the config, so the build constant is wrapped to compare optional
  // with optional.
  EXPECT_EQ(ctx.config.product_name, std::optional<std::string>(build::product_name));
  EXPECT_EQ(ctx.config.identifier, build::identifier);
  EXPECT_EQ(ctx.package.version.to_string(), "1.0.0");
  EXPECT_EQ(ctx.package.description, "Kivo \u00b7 Tarvex");
  const auto& updater = ctx.config.updater;
  // The {{target}}, {{arch}} and {{current_version}} placeholders stay unfilled in the endpoint;
  // only the origin and the edition word are spliced in.
  EXPECT_EQ(updater.endpoint, std::string(build::platform_origin) +
                                  "/api/desktop/update/{{target}}-" + build::edition_word +
                                  "/{{arch}}/{{current_version}}");
  EXPECT_EQ(updater.install_mode, "passive");
}

TEST(Context, BuiltInPageIsTheOneLineNotice) {
  auto ctx = generated_context();
  auto page = ctx.assets.get("/index.html");
  ASSERT_TRUE(page.has_value());
  std::string text(page->begin(), page->end());
  EXPECT_EQ(text, std::string(
                      "<!doctype html><meta charset=\"utf-8\"><title>Kivo</title><p>Kivo opens ") +
                      build::platform_origin + "</p>");
  // Any other path is absent; it does not fall back to the index page.
  EXPECT_FALSE(ctx.assets.get("/other.html").has_value());
}

TEST(Context, ManifestAndGrantsCoverTheNineteenCommands) {
  auto ctx = generated_context();
  // Since 19 distinct commands are allowed, the remaining entries are deny entries, each naming
  // exactly one command.
  ASSERT_EQ(ctx.permissions.size(), 38u);
  std::set<std::string> allowed;
  for (const auto& p : ctx.permissions) {
    if (p.identifier.starts_with("allow-")) {
      ASSERT_EQ(p.allow.size(), 1u);
      EXPECT_TRUE(p.deny.empty());
      std::string name = p.allow[0];
      // The identifier swaps underscores for hyphens, so a command kivo_pdf_read must be listed as
      // allow-kivo-pdf-read.
      for (char& c : name) c = c == '_' ? '-' : c;
      EXPECT_EQ(p.identifier, "allow-" + name);
      allowed.insert(p.allow[0]);
    } else {
      ASSERT_EQ(p.deny.size(), 1u) << p.identifier;
      EXPECT_TRUE(p.allow.empty());
    }
  }
  EXPECT_EQ(allowed.size(), 19u);
  std::size_t granted = 0;
  // Counts the commands the ACL grants, leaving out those with the kivo_test_ prefix, and expects
  // the same 19 as the manifest.
  for (const auto& [name, entries] : ctx.acl.allowed())
    if (!name.starts_with("kivo_test_")) ++granted;  // a test build's own commands
  EXPECT_EQ(granted, 19u);
  const std::string host = build::platform_host;
  for (const auto& cmd : allowed) {
    const std::string platform = "https://" + host, www = "https://www." + host;
    // check yields no value when a call is permitted: the platform origin and its www host may
    // call every command from window main.
    EXPECT_FALSE(ctx.acl.check(cmd, platform, platform + "/review", "main").has_value()) << cmd;
    EXPECT_FALSE(ctx.acl.check(cmd, www, www + "/", "main").has_value()) << cmd;
    // The same origin is refused from a window labelled popup, and the app's own kivo-app scheme
    // is refused even in main.
    EXPECT_TRUE(ctx.acl.check(cmd, platform, platform + "/", "popup").has_value()) << cmd;
    EXPECT_TRUE(
        ctx.acl.check(cmd, "kivo-app://localhost", "kivo-app://localhost/", "main").has_value())
        << cmd;
  }
}

}  // namespace
}  // namespace kivo_desktop::main
