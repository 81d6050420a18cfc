#pragma once
// SHA-256 of the downloaded pack files.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace kivo_desktop::ai {

using Sha256 = std::array<std::uint8_t, 32>;

// 64 lower-case hex digits, first byte first.
std::string digest_hex(const Sha256& digest);
// The file read 1 MiB at a time; the system's error text when it cannot be opened or read.
Result<Sha256> file_sha256(const std::filesystem::path& path);
// Same length, equal but for ASCII letter case.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace kivo_desktop::ai
