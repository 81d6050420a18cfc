#pragma once
// IFC model splitting: one IFC file per building storey or spatial container.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/command.h"

namespace kivo_desktop::ifcsplit {

struct IfcPiece {
  std::string file;         // file name in the output folder
  std::string name;         // decoded Name of the piece's root, possibly empty
  std::uint64_t bytes = 0;  // size of the written file
  std::uint32_t elements = 0;
};

// How a split shares its work: `threads` threads (0: one per processor); the index pass
// scans ranges of about range_bytes. The pieces do not depend on either.
struct SplitOptions {
  std::size_t threads = 0;
  std::size_t range_bytes = std::size_t{8} << 20;
};

// Splits the model into the output folder (created when missing); the pieces in order.
Result<std::vector<IfcPiece>> split_ifc(const std::filesystem::path& source,
                                        const std::filesystem::path& out_dir,
                                        const SplitOptions& options = {});
// Deletes the plain files of the output folder first, then splits.
Result<std::vector<IfcPiece>> clear_and_split_ifc(const std::filesystem::path& source,
                                                  const std::filesystem::path& out_dir,
                                                  const SplitOptions& options = {});
// The command's answer: {"dir":...,"pieces":[{"file","name","elements","bytes"}...]}.
std::string ifc_split_result_json(std::string_view dir, const std::vector<IfcPiece>& pieces);

// Page command (a task): splits the working folder's model `path` into "<path>.floors".
void kivo_ifc_split(framework::CommandCall call);

}  // namespace kivo_desktop::ifcsplit
