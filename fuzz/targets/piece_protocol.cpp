// kivo_write calls with fuzzed headers and bodies over a real working folder with links in and
// out. The input is up to 8 calls separated by lines "==": each has header lines "name:value",
// an empty line and the body; a line "json" instead of a header sends an argument object.
// A model of the protocol follows every answer: a piece at 0 starts the part file, a piece at
// its length extends it, the last piece renames it over the target. After each call the
// working folder's files are exactly the model's, and nothing outside it has changed.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/check.h"
#include "common/work_folder.h"
#include "files/files.h"
#include "support/temp_home.h"
#include "workfolder/paths.h"
#include "workfolder/transfer.h"

namespace {

namespace fs = std::filesystem;
namespace framework = kivo_desktop::framework;
using Files = std::map<fs::path, std::string>;

// The regular files below the working folder by their canonical path, links not followed.
Files files_on_disk(const fs::path& work) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    files[entry.path()] = kivo_test::read_file(entry.path());
  }
  return files;
}

// Header names count without letter case.
std::optional<std::string> first_header(const framework::CommandCall& call, std::string_view name) {
  auto same = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
  for (const auto& h : call.headers)
    if (std::ranges::equal(h.name, name, same)) return h.value;
  return std::nullopt;
}

// A plain decimal number, as the answer of a piece is.
std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

struct Piece {
  framework::CommandCall call;
  std::string body;
};

// One call of the input, which it leaves after the call's separator.
Piece next_piece(std::string_view& input) {
  auto end = input.find("\n==\n");
  std::string_view text = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 4);
  Piece piece;
  bool json = false;
  while (!text.empty()) {
    auto line_end = text.find('\n');
    std::string_view line = text.substr(0, line_end);
    text.remove_prefix(line_end == std::string_view::npos ? text.size() : line_end + 1);
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
      json = json || line == "json";
    else
      piece.call.headers.push_back(
          {std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
  }
  piece.body = text;
  if (json)
    piece.call.payload = nlohmann::json::object();
  else
    piece.call.payload = framework::Bytes(text.begin(), text.end());
  return piece;
}

framework::CommandReply run(framework::CommandCall call) {
  std::optional<framework::CommandReply> reply;
  call.reply = framework::ReplyChannel([&](framework::CommandReply r) { reply = std::move(r); });
  kivo_desktop::files::kivo_write(std::move(call));
  FUZZ_CHECK(reply.has_value());
  return std::move(*reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& folder = kivo_fuzz::WorkFolder::get();
  static const std::string outside = folder.outside_state();
  const fs::path& work = folder.work();
  Files model = files_on_disk(work);
  std::string_view input(reinterpret_cast<const char*>(data), size);

  for (int step = 0; step < 8 && !input.empty(); ++step) {
    auto [call, body] = next_piece(input);
    call.name = "kivo_write";
    call.app = &folder.app();

    // Where the piece goes, when its path can be named at all.
    auto path_text = first_header(call, "x-kivo-path");
    auto at_text = first_header(call, "x-kivo-at");
    bool last = first_header(call, "x-kivo-last") == "1";
    bool raw = call.raw_body().has_value();
    auto reply = run(std::move(call));
    std::optional<fs::path> target;
    if (path_text) {
      auto page_path = kivo_desktop::workfolder::decode_form_value(*path_text);
      if (auto resolved =
              kivo_desktop::workfolder::resolve_rel_path(folder.app(), page_path, false)) {
        std::error_code ec;
        auto parent = fs::canonical(resolved->parent_path(), ec);
        if (!ec) target = parent / resolved->filename();
      }
    }

    if (reply.kind == framework::CommandReply::Kind::json) {
      // Only a raw body with a path and an offset reaches the disk.
      FUZZ_CHECK(raw && target && at_text);
      auto next = decimal(reply.text);
      FUZZ_CHECK(next && *next >= body.size());
      std::uint64_t at = *next - body.size();
      std::string_view offset_text = *at_text;
      if (offset_text.starts_with('+')) offset_text.remove_prefix(1);
      FUZZ_CHECK(decimal(offset_text) == at);
      auto part = kivo_desktop::workfolder::part_path(*target);
      if (at == 0) {
        model[part] = body;
      } else {
        FUZZ_CHECK(model.contains(part) && model[part].size() == at);
        model[part] += body;
      }
      if (last) {
        model[*target] = model[part];
        model.erase(part);
      }
    } else {
      FUZZ_CHECK(reply.kind == framework::CommandReply::Kind::error);
      // A piece that fails midway may leave its part file extended; nothing else changes.
      if (target) {
        auto part = kivo_desktop::workfolder::part_path(*target);
        std::error_code ec;
        if (fs::is_regular_file(fs::symlink_status(part, ec)))
          model[part] = kivo_test::read_file(part);
        else
          model.erase(part);
      }
    }
    FUZZ_CHECK(files_on_disk(work) == model);
    FUZZ_CHECK(folder.outside_state() == outside);
  }
  folder.reset();
  return 0;
}
