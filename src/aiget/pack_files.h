#pragma once
// What the AI folder already holds of the pack.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "aifolder/aifolder.h"
#include "aiget/manifest.h"

namespace kivo_desktop::ai {

// The whole file as UTF-8 text; none when it cannot be read or is not valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& p);
// The length of a file; none when it cannot be read.
std::optional<std::uint64_t> file_length(const std::filesystem::path& p);

// folder/<name>.part
std::filesystem::path part_path(const std::filesystem::path& folder, std::string_view name);
bool pack_item_present(const std::filesystem::path& folder, const PackItem& item);
// Bytes of the plain files directly inside a folder (no links, no folders); 0 when unlistable.
std::uint64_t folder_bytes(const std::filesystem::path& folder);
// Bytes already held for item i, at most its probed size.
std::uint64_t bytes_done(const std::filesystem::path& folder, const std::vector<PackItem>& items,
                         const std::vector<std::uint64_t>& sizes, std::size_t i);

}  // namespace kivo_desktop::ai
