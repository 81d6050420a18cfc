#pragma once
// Known per-user folders.
#include <filesystem>

#include "base/result.h"

namespace kivo_desktop::sys {

enum class KnownFolder { documents, home, downloads };

// The folder, or an error text when the system has none.
Result<std::filesystem::path> known_folder(KnownFolder which);
// $XDG_DATA_HOME, or ~/.local/share.
std::filesystem::path user_data_dir();

}  // namespace kivo_desktop::sys
