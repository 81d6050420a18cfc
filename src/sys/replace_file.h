#pragma once
// Whole-file replacement, with the system's error texts.
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "sys/file.h"

namespace kivo_desktop::sys {

// Replaces the file's content as one step: a new file beside it is written, flushed to the
// disk and renamed over the file's entry, so a failure leaves the old content whole. The new
// file keeps the mode of a regular file it replaces. A link at path is replaced itself;
// its target is never written.
Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view bytes);
// The same with the content and the permission bits of an open file.
Result<void> replace_file_with_copy(const std::filesystem::path& path, const File& source);

}  // namespace kivo_desktop::sys
