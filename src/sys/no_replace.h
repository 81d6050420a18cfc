#pragma once
// Placing new files beside others without replacing anything.
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace kivo_desktop::sys {

// The n-th alternative of a file name: "<stem> (n)<extension>", as "report (2).pdf";
// n = 0 gives the name itself.
std::filesystem::path numbered_name(const std::filesystem::path& name, unsigned n);

// Moves the file `from` to `wanted`, or, when anything of that name exists (a file, a
// folder, a link, even a dangling one), to the first free numbered name beside it. Each
// try is one rename that fails on a taken name, so nothing that exists is replaced or
// followed, also when another program takes a name at the same moment. `from` must be on
// the same file system. Answers the path the file got.
Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                const std::filesystem::path& wanted);

// Makes a new folder "<prefix><6 random characters>" in `parent` that only the user may
// enter; an existing entry is never taken.
Result<std::filesystem::path> create_private_folder(const std::filesystem::path& parent,
                                                    std::string_view prefix);

}  // namespace kivo_desktop::sys
