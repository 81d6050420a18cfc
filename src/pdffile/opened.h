#pragma once
// The shared operations on the Opened list and on the copies reserved in this run.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "pdffile/pdffile.h"

namespace kivo_desktop::pdffile {

std::vector<std::uint64_t> add_opened(Opened& opened,
                                      const std::vector<std::filesystem::path>& paths);
Result<std::filesystem::path> opened_entry(const Opened& opened, std::uint64_t index);

// Copy names reserved in this run: process-wide, never saved.
bool is_session_copy(const std::filesystem::path& path);
void add_session_copy(const std::filesystem::path& path);

}  // namespace kivo_desktop::pdffile
