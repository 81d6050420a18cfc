#pragma once
// Runs the file commands in this process against a temporary home.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "files/files.h"
#include "framework/headless/headless.h"
#include "support/temp_home.h"
#include "workfolder/paths.h"
#include "workfolder/transfer.h"

namespace kivo_desktop::files {

struct Reply {
  framework::CommandReply::Kind kind = framework::CommandReply::Kind::error;
  std::string text;  // JSON or error text
  framework::Bytes bytes;

  bool is_error(std::string_view t) const {
    return kind == framework::CommandReply::Kind::error && text == t;
  }
  bool is_json(std::string_view t) const {
    return kind == framework::CommandReply::Kind::json && text == t;
  }
  bool is_raw() const { return kind == framework::CommandReply::Kind::raw; }
};

std::ostream& operator<<(std::ostream& out, const Reply& r);

using CommandFn = void (*)(framework::CommandCall);

class FilesTest : public ::testing::Test {
 protected:
  // GLib reads HOME and the XDG folders once per process, and every test case runs in a
  // process of its own, so one temporary home per process is applied before the first use.
  static kivo_test::TempHome& home();
  static framework::HeadlessApp& app();

  void SetUp() override;
  // The working folder as the commands see it (canonical).
  std::filesystem::path work() const;

  Reply run(CommandFn fn, nlohmann::json args, std::string name = "kivo_test");
  Reply run_raw(CommandFn fn, framework::Bytes body,
                const std::map<std::string, std::string>& headers, std::string name = "kivo_write");
  // One kivo_write piece; headers left out when none.
  Reply piece(std::optional<std::string> path, std::optional<std::string> at, std::string_view body,
              std::optional<std::string> last = std::nullopt);
};

}  // namespace kivo_desktop::files
