#pragma once
// A temporary HOME with its own XDG folders, removed at the end of the test.
#include <filesystem>
#include <map>
#include <string>

namespace kivo_test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path documents() const { return home() / "Documents"; }
  std::filesystem::path downloads() const { return home() / "Downloads"; }
  std::filesystem::path data_home() const { return home() / ".local/share"; }
  std::filesystem::path config_home() const { return home() / ".config"; }
  // HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and the like, for a child process.
  std::map<std::string, std::string> env() const;
  // Points this process's own variables at the temporary folders.
  void apply_to_this_process() const;

 private:
  std::filesystem::path root_;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view bytes);

}  // namespace kivo_test
