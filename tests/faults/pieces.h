#pragma once
// Piece calls for the driver, with their bodies in files outside the watched home.
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "support/temp_home.h"

namespace kivo_test {

// n deterministic bytes that differ from one seed to another.
std::string pattern(std::size_t n, unsigned seed);

class Scratch {
 public:
  // A kivo_write line carrying content[from, to) for the page path.
  nlohmann::json write_line(const std::string& page_path, const std::string& content,
                            std::size_t from, std::size_t to, bool last);
  // A kivo_pdf_write line carrying content[from, to) for the Opened entry n.
  nlohmann::json pdf_line(const std::string& n, const std::string& content, std::size_t from,
                          std::size_t to, bool last);

 private:
  nlohmann::json line(const char* cmd, nlohmann::json headers, const std::string& content,
                      std::size_t from, std::size_t to, bool last);
  TempHome folder_;
  int count_ = 0;
};

}  // namespace kivo_test
