#pragma once
// Writing a program to a private temporary folder, for starting it (sys/process.h).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kivo_desktop::sys {

// Makes a new folder that only this user may enter (under the system's temporary folder,
// its name starting with prefix) and writes bytes there as an executable file `name`, which
// appears under that name only when complete. A failure leaves neither file nor folder.
Result<std::filesystem::path> write_private_program(std::string_view prefix, std::string_view name,
                                                    std::span<const std::uint8_t> bytes);

}  // namespace kivo_desktop::sys
