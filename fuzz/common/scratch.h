#pragma once
// A temporary folder for a target that writes into one part of it, with a file outside that
// part which must stay untouched.
#include <filesystem>

#include "support/temp_home.h"

namespace kivo_fuzz {

struct Scratch {
  Scratch() { kivo_test::write_file(victim, "victim"); }

  kivo_test::TempHome home;
  std::filesystem::path root = std::filesystem::canonical(home.root());
  std::filesystem::path victim = root / "outside" / "victim.txt";
};

}  // namespace kivo_fuzz
