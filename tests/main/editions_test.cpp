/*
 * Tests edition selection. pick_edition maps an optional product name to an Edition, and the cases
 * table gives its start path, window title, page global line and recent_at_start flag.
 * start_address joins the platform origin to the start path.
 */
#include "main/editions.h"

#include <gtest/gtest.h>

#include "framework/semver.h"
#include "main/build_config.h"

namespace kivo_desktop::main {
namespace {

TEST(Editions, PickedByExactProductName) {
  const struct {
    std::optional<std::string> name;
    const char* path;
    const char* title;
    const char* global;
  } cases[] = {
      {"Kivo PDF", "/pdf", "Kivo PDF", "window.__KIVO_PDF__ = '1.0.0';"},
      {"Kivo Review", "/review", "Kivo Review", "window.__KIVO_REVIEW__ = '1.0.0';"},
      {"Kivo Vimra", "/vimra", "Kivo Vimra", "window.__KIVO_VIMRA__ = '1.0.0';"},
      {"kivo review", "/start", "Kivo \u00b7 Tarvex", "window.__KIVO_DESKTOP__ = '1.0.0';"},
      {"Kivo Review ", "/start", "Kivo \u00b7 Tarvex", "window.__KIVO_DESKTOP__ = '1.0.0';"},
      {"Other", "/start", "Kivo \u00b7 Tarvex", "window.__KIVO_DESKTOP__ = '1.0.0';"},
      {std::nullopt, "/start", "Kivo \u00b7 Tarvex", "window.__KIVO_DESKTOP__ = '1.0.0';"},
  };
  auto version = *framework::SemVer::parse("1.0.0");
  // Only an exact match picks a named edition. Lower case, a trailing space, an unknown name or no
  // name all fall back to the /start edition.
  for (const auto& c : cases) {
    const Edition& e = pick_edition(c.name);
    EXPECT_EQ(e.start_path, c.path);
    EXPECT_EQ(e.window_title, c.title);
    EXPECT_EQ(page_global_line(e, version), c.global);
    // recent_at_start is set for the PDF edition and for no other case.
    EXPECT_EQ(e.recent_at_start, c.name == std::optional<std::string>("Kivo PDF"));
  }
}

TEST(Editions, VersionTextGoesInUnchanged) {
  // Pre-release and build parts of the version are kept in the global line exactly as parsed.
  auto v = *framework::SemVer::parse("2.1.0-rc.1+b7");
  EXPECT_EQ(page_global_line(pick_edition("Kivo Review"), v),
            "window.__KIVO_REVIEW__ = '2.1.0-rc.1+b7';");
}

TEST(Editions, StartAddressIsThePlatformOriginAndPath) {
  EXPECT_EQ(start_address(pick_edition("Kivo Vimra")),
            std::string(build::platform_origin) + "/vimra");
}

}  // namespace
}  // namespace kivo_desktop::main
