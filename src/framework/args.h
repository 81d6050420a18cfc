#pragma once
// Argument readers of the command channel, with the framework's own error texts.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/command.h"

namespace kivo_desktop::framework {

// A JSON string.
Result<std::string> arg_text(const CommandCall& call, std::string_view key);
// A whole JSON number from 0 to 2^64-1.
Result<std::uint64_t> arg_u64(const CommandCall& call, std::string_view key);
// Like arg_u64, but absent or null is 0.
Result<std::uint64_t> arg_index(const CommandCall& call, std::string_view key);

}  // namespace kivo_desktop::framework
