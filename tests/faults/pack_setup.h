#pragma once
// An AI pack served on 127.0.0.1 (engine archive, model, picture model) and its driver options.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aiget/pack_server.h"
#include "support/temp_home.h"

namespace kivo_test {

class PackSetup {
 public:
  struct Item {
    std::string route, name, bytes;
  };
  using Call = std::function<nlohmann::json(const nlohmann::json&)>;

  PackSetup();

  PackServer server;
  const std::vector<Item>& items() const { return items_; }
  // The driver's options for this pack, with short waits after failures.
  std::vector<std::string> options() const;
  // The engine folder's name for this pack's engine.
  std::string engine_name() const;
  static std::filesystem::path ai_folder(const TempHome& home);

  // Starts the download and follows it while it is "getting": the last status (its "state"
  // is "gone" when the driver ended).
  static nlohmann::json download(const Call& call);
  // What a stopped download left in the folder: model files only complete, part files
  // that begin their file. The part files' lengths by route.
  std::map<std::string, std::uint64_t> expect_kept(const std::filesystem::path& folder) const;
  // Runs the download again: each item with a part file resumes from its length, and the
  // folder ends with the whole pack and no part file.
  void expect_resumed(const std::filesystem::path& folder, const Call& call,
                      const std::map<std::string, std::uint64_t>& kept);

 private:
  TempHome scratch_;
  std::filesystem::path manifest_;
  std::vector<Item> items_;
};

}  // namespace kivo_test
