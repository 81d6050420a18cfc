#pragma once
// The AI pack manifest: what to fetch, how big it is, its digest and where it lives.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kivo_desktop::ai {

struct PackFile {
  std::string as;  // local name in the AI folder; empty for the engine
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};

struct Pack {
  std::string pack;    // pack version, also the mirror sub-folder of the model files
  std::string mirror;  // base address of the platform's download mirror, no trailing "/"
  PackFile engine;
  std::vector<PackFile> files;
};

// One file to fetch.
struct PackItem {
  std::vector<std::string> urls;  // own address, then the mirror's
  std::string name;               // local name; "engine.zip" for the engine archive
  std::string sha256;
};

struct PackList {
  std::vector<PackItem> items;  // engine first, then the model files in manifest order
  std::uint64_t manifest_total = 0;
};

inline constexpr std::string_view engine_item_name = "engine.zip";

// Reads a manifest: exact keys, unknown keys skipped, duplicate and missing keys refused;
// each record may also be written as an array of its fields.
Result<Pack> read_pack(std::string_view text);
// The manifest compiled into the program.
std::string_view builtin_manifest();

PackItem make_pack_item(std::string_view mirror, const PackFile& file, std::string local_name,
                        std::string_view mirror_name);
PackList build_pack_list(const Pack& pack);

}  // namespace kivo_desktop::ai
