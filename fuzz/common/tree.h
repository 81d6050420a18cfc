#pragma once
// What a folder holds, as one text to compare before and after a run.
#include <filesystem>
#include <string>

namespace kivo_fuzz {

// Every entry below root in name order, links not followed: its relative path and kind, and
// a link's target or a file's content. Entries below skip (and skip itself) are left out.
std::string tree_state(const std::filesystem::path& root, const std::filesystem::path& skip = {});

}  // namespace kivo_fuzz
