#pragma once
// The edition table and the texts that depend on the edition.
#include <optional>
#include <string>
#include <string_view>

namespace kivo_desktop::framework {
class App;
struct SemVer;
}  // namespace kivo_desktop::framework

namespace kivo_desktop::main {

struct Edition {
  std::string_view product_name;  // empty for the default row
  std::string_view start_path;
  std::string_view window_title;
  std::string_view page_global;  // "{}" stands for the version text
  bool recent_at_start;          // command-line PDFs go to the recent list at start
};

// The row for a configured product name (exact match), else the default row.
const Edition& pick_edition(const std::optional<std::string>& product_name);
// The page-global line with the version text put in unchanged.
std::string page_global_line(const Edition& edition, const framework::SemVer& version);
// The platform's web origin followed by the edition's start path.
std::string start_address(const Edition& edition);

}  // namespace kivo_desktop::main
