/*
 * Creates a fresh temporary folder for each TempHome, sets up a home inside it with XDG data and
 * config folders plus Documents and Downloads, and removes everything on destruction. env points a
 * child's HOME, XDG folders and runtime folder at this tree, and apply_to_this_process sets the
 * same variables here. read_file and write_file are the byte-exact helpers the tests share.
 */
#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kivo_test {

TempHome::TempHome() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kivo-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place and creates the folder. If it fails, the whole test
  // binary aborts.
  if (!::mkdtemp(tmpl.data())) std::abort();
  root_ = tmpl;
  std::filesystem::create_directories(documents());
  std::filesystem::create_directories(downloads());
  std::filesystem::create_directories(data_home());
  std::filesystem::create_directories(config_home());
  // The user folders are named relative to $HOME, so Documents and Downloads resolve inside this
  // home.
  write_file(config_home() / "user-dirs.dirs",
             "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
}

TempHome::~TempHome() {
  std::error_code ec;
  // Tests may leave read-only folders behind.
  for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(root_, ec);
}

std::map<std::string, std::string> TempHome::env() const {
  // XDG_RUNTIME_DIR is the root itself, outside the home folder.
  return {{"HOME", home().string()},
          {"XDG_DATA_HOME", data_home().string()},
          {"XDG_CONFIG_HOME", config_home().string()},
          {"XDG_CACHE_HOME", (home() / ".cache").string()},
          {"XDG_RUNTIME_DIR", root_.string()}};
}

void TempHome::apply_to_this_process() const {
  for (const auto& [k, v] : env()) ::setenv(k.c_str(), v.c_str(), 1);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& p, std::string_view bytes) {
  // Missing parent folders are created, and an existing file is truncated before writing.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kivo_test
