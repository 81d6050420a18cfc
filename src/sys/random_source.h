#pragma once
// The system's random source.
#include <cstdint>
#include <span>

#include "base/result.h"

namespace kivo_desktop::sys {

// Fills out from getrandom; the error is the system's text.
Result<void> random_bytes(std::span<std::uint8_t> out);

}  // namespace kivo_desktop::sys
