/*
 * pattern produces repeatable pseudo-random bytes, and Scratch turns a slice of content into a
 * driver command. Each slice is written to a numbered file in Scratch's own TempHome, and the line
 * names that file, the offset and whether the slice is last.
 */
#include "faults/pieces.h"

namespace kivo_test {

std::string pattern(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  // The seed is spread by a multiplier so that nearby seeds start far apart; each byte is the top
  // 8 bits of the 32-bit state after one step.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

nlohmann::json Scratch::write_line(const std::string& page_path, const std::string& content,
                                   std::size_t from, std::size_t to, bool last) {
  return line("kivo_write", {{"x-kivo-path", page_path}}, content, from, to, last);
}

nlohmann::json Scratch::pdf_line(const std::string& n, const std::string& content, std::size_t from,
                                 std::size_t to, bool last) {
  return line("kivo_pdf_write", {{"x-kivo-n", n}}, content, from, to, last);
}

nlohmann::json Scratch::line(const char* cmd, nlohmann::json headers, const std::string& content,
                             std::size_t from, std::size_t to, bool last) {
  // The pre-increment gives each piece its own file, piece-1, piece-2 and so on, so no earlier
  // body is overwritten.
  auto body = folder_.root() / ("piece-" + std::to_string(++count_));
  write_file(body, std::string_view(content).substr(from, to - from));
  // x-kivo-at carries the piece's starting offset; x-kivo-last is present only on the final piece.
  headers["x-kivo-at"] = std::to_string(from);
  if (last) headers["x-kivo-last"] = "1";
  return {{"cmd", cmd}, {"raw_file", body.string()}, {"headers", headers}};
}

}  // namespace kivo_test
