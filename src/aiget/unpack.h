#pragma once
// Unpacking the engine archive (ZIP or gzip-compressed tar) into an engine folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kivo_desktop::ai {

// "e-" and the first 12 bytes of the digest text, ASCII letters lower-cased.
std::string engine_folder_name(std::string_view sha256);

// Takes the server program and the shared libraries beside it, flat, into `dest`; recreates
// links between libraries of that folder. Never deletes anything.
Result<void> unpack_engine_zip(const std::filesystem::path& archive,
                               const std::filesystem::path& dest);

}  // namespace kivo_desktop::ai
