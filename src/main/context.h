#pragma once
#include "framework/context.h"

namespace kivo_desktop::main {

// Builds the compiled-in application context.
framework::AppContext generated_context();

}  // namespace kivo_desktop::main
