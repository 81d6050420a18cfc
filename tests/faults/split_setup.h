#pragma once
// An IFC model of 33 storeys (two batches of pieces) and what a clean split makes of it.
#include <filesystem>
#include <map>
#include <string>

#include "support/temp_home.h"

namespace kivo_test {

// File name to content.
using Files = std::map<std::string, std::string>;

std::string storeys_model();
// The plain files directly in a folder.
Files plain_files(const std::filesystem::path& folder);
// The model at the page path "m.ifc" of the home's working folder, and its output folder.
std::filesystem::path model_path(const TempHome& home);
std::filesystem::path floors_path(const TempHome& home);
// The pieces of storeys_model() as a split without faults writes them.
const Files& model_pieces();

}  // namespace kivo_test
