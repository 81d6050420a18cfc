#pragma once
// The working folder and page paths.
//
// Page paths are relative to the working folder and never lead outside it or through a
// link that leaves it.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kivo_desktop::framework {
class App;
}

namespace kivo_desktop::workfolder {

// "Kivo" in the Documents folder (else the home folder), created when missing, canonical.
// Errors: "no Documents folder", or the system's text.
Result<std::filesystem::path> work_root(const framework::App& app);
// The page path's 1 to 6 plain components joined with '/', or "bad path". Reads no disk.
Result<std::string> check_rel_path(std::string_view page_path);
// The working folder joined with the checked page path; its parent must resolve inside the
// working folder and the target must not be a link. With create_parents the missing folders
// above the target are made first (never outside the working folder).
// Errors: those of work_root, "bad path", "not found", the system's text.
Result<std::filesystem::path> resolve_rel_path(const framework::App& app,
                                               std::string_view page_path, bool create_parents);
// True when the canonical path `p` is `root` or lies below it, compared component by component.
bool lies_inside(const std::filesystem::path& p, const std::filesystem::path& root);

}  // namespace kivo_desktop::workfolder
