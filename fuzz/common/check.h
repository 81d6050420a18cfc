#pragma once
// A property of a fuzz target: when it does not hold, the run stops like a crash and libFuzzer
// keeps the input.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition) \
  ((condition) ? void() : ::kivo_fuzz::property_broken(#condition, __FILE__, __LINE__))

namespace kivo_fuzz {

[[noreturn]] inline void property_broken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "property broken: %s (%s:%d)\n", what, file, line);
  std::abort();
}

}  // namespace kivo_fuzz
