/*
 * Chooses the edition row for the configured product name and derives the window's start address
 * and its page-global script line from that row.
 */
#include "main/editions.h"

#include "framework/app.h"
#include "main/build_config.h"

namespace kivo_desktop::main {
namespace {

constexpr Edition editions[] = {
    {"Kivo PDF", "/pdf", "Kivo PDF", "window.__KIVO_PDF__ = '{}';", true},
    {"Kivo Review", "/review", "Kivo Review", "window.__KIVO_REVIEW__ = '{}';", false},
    {"Kivo Vimra", "/vimra", "Kivo Vimra", "window.__KIVO_VIMRA__ = '{}';", false},
};
constexpr Edition default_edition = {"", "/start", "Kivo \u00b7 Tarvex",
                                     "window.__KIVO_DESKTOP__ = '{}';", false};

}  // namespace

const Edition& pick_edition(const std::optional<std::string>& product_name) {
  if (product_name) {
    for (const auto& e : editions)
      if (e.product_name == *product_name) return e;
  }
  // Also reached for an unset or unknown name; the returned references point at static rows and
  // never dangle.
  return default_edition;
}

std::string page_global_line(const Edition& edition, const framework::SemVer& version) {
  std::string line(edition.page_global);
  // Every row holds exactly one "{}": with a version text of 1.2.3, the PDF row's line becomes
  // window.__KIVO_PDF__ = '1.2.3';.
  line.replace(line.find("{}"), 2, version.to_string());
  return line;
}

std::string start_address(const Edition& edition) {
  return std::string(build::platform_origin) + std::string(edition.start_path);
}

}  // namespace kivo_desktop::main
