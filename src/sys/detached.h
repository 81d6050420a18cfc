#pragma once
// Writing a program to a private temporary folder and starting it on its own.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kivo_desktop::sys {

// Makes a new folder that only this user may enter (under the system's temporary folder,
// its name starting with prefix) and writes bytes there as an executable file `name`, which
// appears under that name only when complete. A failure leaves neither file nor folder.
Result<std::filesystem::path> write_private_program(std::string_view prefix, std::string_view name,
                                                    std::span<const std::uint8_t> bytes);

// Starts program with args in a session of its own, its standard streams on /dev/null and
// no other descriptor inherited. Returns once the system has executed it.
Result<void> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace kivo_desktop::sys
