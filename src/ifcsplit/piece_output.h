#pragma once
// Writes pieces in one read of the source: each instance's text goes from the read buffer
// into the buffers of the pieces that hold it, and the piece files are written side by side.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "ifcsplit/piece_marks.h"
#include "ifcsplit/relations.h"
#include "ifcsplit/step_index.h"

namespace kivo_desktop::ifcsplit {

struct PieceJob {
  std::size_t piece = 0;                // piece number
  std::string file;                     // final name in the output folder
  std::vector<std::uint32_t> contents;  // instances, in index order
  std::uint64_t bytes = 0;              // size of the written file
};

struct PieceSources {
  const std::filesystem::path& source;
  const StepIndex& index;
  const TypeKinds& kinds;
  const SplitMarks& marks;
};

// Creates the part files in order, fills them, then names them. Pieces whose files were
// finished before a failure keep their final names; the part files of the others stay.
Result<void> write_pieces(const PieceSources& from, std::vector<PieceJob>& jobs,
                          const std::filesystem::path& out_dir, std::size_t threads);

}  // namespace kivo_desktop::ifcsplit
